#pragma once

namespace zel
{
/** Names in the parameter tree: its type, its PARAM children, their attributes and the root's
    migration markers. Presets, slot blobs and the state chunk all store them. */
namespace treeXml
{
inline constexpr const char* stateType = "ZELParamsV2";
inline constexpr const char* param = "PARAM";
inline constexpr const char* id = "id";
inline constexpr const char* value = "value";
inline constexpr const char* filterOffSentinelsVersion = "filterOffSentinelsVersion";
inline constexpr const char* dampDirectionVersion = "zelDampDirectionVersion";
inline constexpr const char* isStateA = "isStateA";
} // namespace treeXml
} // namespace zel
