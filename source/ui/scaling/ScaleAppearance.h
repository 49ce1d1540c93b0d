#pragma once

namespace qunRescale
{
/** How the wrapped content wants the resize button drawn and placed. */
struct Appearance
{
    /** 0 = light icon for a dark background, 1 = dark icon with accent hover; clamped where used. */
    float iconBlend = 0.0f;
    /** y, in the content's own coordinates, that the resize button and the size menu stay above;
        0 or less = the content's height. */
    int bottomLimit = 0;
};

/** Implemented by content that tells the scaling wrapper how to dress its resize button. */
class AppearanceProvider
{
public:
    virtual ~AppearanceProvider() = default;
    virtual Appearance getAppearance() = 0;
};
} // namespace qunRescale
