// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_effect.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Exercises the life of an EffectWorkspace through CVideoEffect: creation at several sizes,
// narrowing the region, and release. Each test builds its own effect, so no state passes between
// tests. A created workspace is checked for null before its fields are read and goes back through
// ReleaseWorkspace on the same effect, which also clears that effect's enabled flag. Rectangle
// gathers the four region fields into one value, so a region can be compared and printed as a
// whole.
struct Rectangle {
    int left, top, width, height;
};

// The initializer is positional, so its order must match Rectangle's left, top, width, height; all
// four are int, and a swap would still compile.
Rectangle RegionOf(const EffectWorkspace& workspace)
{
    return {workspace.regionLeft, workspace.regionTop, workspace.regionWidth,
            workspace.regionHeight};
}

// EXPECT_EQ finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Rectangle.
bool operator==(const Rectangle& a, const Rectangle& b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// GoogleTest uses this to print both regions when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Rectangle& r)
{
    return out << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
}

TEST(CreateWorkspace, StartsWithTheWholeFrameAndPackedPicturesWithZeroedSlack)
{
    CVideoEffect effect;
    EXPECT_TRUE(effect.enabled);
    EXPECT_EQ(effect.savedYuvPlane, nullptr);
    // 17 x 9 makes both dimensions odd, so halved chroma sizes must round up: the chroma line size
    // is (17 + 1) / 2 = 9, not 8.
    for (const auto& size : {std::pair<int, int>{1, 1}, {17, 9}, {854, 480}}) {
        EffectWorkspace* workspace = effect.CreateWorkspace(size.first, size.second);
        ASSERT_NE(workspace, nullptr);
        const int width = size.first;
        const int height = size.second;
        EXPECT_EQ(workspace->width, width);
        EXPECT_EQ(workspace->height, height);
        EXPECT_EQ(RegionOf(*workspace), (Rectangle{0, 0, width, height}));
        EXPECT_EQ(workspace->effectCount, 0);
        EXPECT_EQ(workspace->scaleFlags, SWS_BICUBIC);
        EXPECT_EQ(workspace->toBgr, nullptr);
        EXPECT_EQ(workspace->fromBgr, nullptr);
        // The OR is zero only if all four fields are zero, so one check covers them.
        EXPECT_EQ(workspace->brightness | workspace->contrast | workspace->saturation |
                      workspace->type,
                  0);
        // The effects address pixels without the line size: rows are packed.
        EXPECT_EQ(workspace->bgr.linesize[0], 3 * width);
        EXPECT_EQ(workspace->yuv.linesize[0], width);
        EXPECT_EQ(workspace->yuv.linesize[1], (width + 1) / 2);
        // The effect keeps its own copy of the plane address, which still identifies the
        // allocation after yuv.data[0] is redirected.
        EXPECT_EQ(effect.savedYuvPlane, workspace->yuv.data[0]);
        // The slack after each picture starts zeroed; the picture bytes are
        // written before anything reads them.
        const std::vector<uint8_t> zeros(kPictureSlack, 0);
        // The cast makes the whole product size_t arithmetic. For 17 x 9 the slack begins 17 * 9 *
        // 3 = 459 bytes in.
        const uint8_t* bgrSlack = workspace->bgr.data[0] + static_cast<size_t>(width) * height * 3;
        EXPECT_EQ(std::vector<uint8_t>(bgrSlack, bgrSlack + kPictureSlack), zeros);
        // For 17 x 9 the offset is 153 luma bytes plus two chroma planes of 9 * 5, 243 in total.
        const uint8_t* yuvSlack =
            workspace->yuv.data[0] + avpicture_get_size(AV_PIX_FMT_YUV420P, width, height);
        EXPECT_EQ(std::vector<uint8_t>(yuvSlack, yuvSlack + kPictureSlack), zeros);
        effect.ReleaseWorkspace(workspace);
    }
}

TEST(CreateWorkspace, RefusesSizesWithoutPictures)
{
    CVideoEffect effect;
    // In the last pair each side fits an int, but the product, 2^40 pixels, does not fit in 32
    // bits.
    for (const auto& size : {std::pair<int, int>{0, 0}, {0, 10}, {10, 0}, {-4, 10}, {10, -4},
                            {1 << 20, 1 << 20}})
        EXPECT_EQ(effect.CreateWorkspace(size.first, size.second), nullptr)
            << size.first << " x " << size.second;
}

TEST(SetRegion, AcceptsOnlyRectanglesInsideThePicture)
{
    // The picture is 20 x 10. {5, 2, 15, 8} ends exactly on both far edges and passes, while {5,
    // 0, 16, 5} reaches 21 and fails. With INT32_MAX as width, left + width exceeds the int range,
    // so a bounds check must not depend on that sum.
    const struct {
        Rectangle requested;
        bool accepted;
    } cases[] = {
        {{0, 0, 20, 10}, true},
        {{0, 0, 1, 1}, true},
        {{19, 9, 1, 1}, true},
        {{5, 2, 15, 8}, true},
        {{-1, 0, 5, 5}, false},
        {{0, -1, 5, 5}, false},
        {{0, 11, 1, 1}, false},
        {{21, 0, 1, 1}, false},
        {{20, 0, 1, 1}, false},  // left = width: no width fits
        {{0, 10, 1, 1}, false},  // top = height
        {{5, 0, 16, 5}, false},
        {{0, 5, 5, 6}, false},
        {{0, 0, 0, 5}, false},
        {{0, 0, 5, 0}, false},
        {{0, 0, -3, 5}, false},
        {{0, 0, 5, -3}, false},
        {{INT32_MAX, 0, 5, 5}, false},
        {{0, INT32_MAX, 5, 5}, false},
        {{1, 1, INT32_MAX, 5}, false},
        {{1, 1, 5, INT32_MAX}, false},
        {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, false},
    };
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(20, 10);
    ASSERT_NE(workspace, nullptr);
    // Differs from the whole frame and from every requested rectangle, so a rejected call that
    // altered or reset the region would show.
    const Rectangle earlier{2, 3, 4, 5};
    for (const auto& c : cases) {
        const Rectangle& r = c.requested;
        // Restores the known region before each case, because an accepted case leaves its own
        // rectangle behind.
        ASSERT_EQ(effect.SetRegion(workspace, earlier.left, earlier.top, earlier.width,
                                   earlier.height),
                  0);
        EXPECT_EQ(effect.SetRegion(workspace, r.left, r.top, r.width, r.height),
                  c.accepted ? 0 : -1)
            << r;
        EXPECT_EQ(RegionOf(*workspace), c.accepted ? r : earlier) << r;
    }
    EXPECT_EQ(effect.SetRegion(nullptr, 0, 0, 1, 1), -1);
    effect.ReleaseWorkspace(workspace);
}

TEST(ReleaseWorkspace, DisablesEvenWithoutAWorkspace)
{
    CVideoEffect effect;
    effect.ReleaseWorkspace(nullptr);
    EXPECT_FALSE(effect.enabled);
}

// The view last pointed at a frame's planes: releasing frees the workspace's
// own allocation (the sanitizer build reports anything else) and leaves the
// frame alone.
TEST(ReleaseWorkspace, FreesTheOwnPlanesNotTheFramesPlanes)
{
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(8, 4);
    ASSERT_NE(workspace, nullptr);
    // An 8 x 4 frame takes 32 luma bytes and two chroma planes of 8, 48 in total, hence the plane
    // offsets 32 and 40 below. The uniform fill lets the final comparison notice a changed byte.
    std::vector<uint8_t> frame(8 * 4 * 3 / 2, 77);
    workspace->yuv.data[0] = frame.data();
    workspace->yuv.data[1] = frame.data() + 32;
    workspace->yuv.data[2] = frame.data() + 40;
    effect.ReleaseWorkspace(workspace);
    EXPECT_FALSE(effect.enabled);
    EXPECT_EQ(frame, std::vector<uint8_t>(8 * 4 * 3 / 2, 77));
}

}  // namespace
