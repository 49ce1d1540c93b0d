#pragma once

namespace zel::test
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder, so no test ever touches the real
    user's files; the folder is removed when the process exits. Called first thing in main. */
void isolateUserFolders();
} // namespace zel::test
