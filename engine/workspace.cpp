// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cstring>

#include "engine/video_effect.h"

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

EffectWorkspace* CVideoEffect::CreateWorkspace(int width, int height)
{
    auto* workspace = static_cast<EffectWorkspace*>(av_malloc(sizeof(EffectWorkspace)));
    if (!workspace)
        return nullptr;
    std::memset(workspace, 0, sizeof *workspace);
    workspace->width = width;
    workspace->height = height;
    workspace->regionWidth = width;
    workspace->regionHeight = height;
    workspace->effectCount = 0;

    // Without both pictures no frame could be worked on: give up on the
    // instance, which then passes frames through.
    if (avpicture_alloc(&workspace->bgr, AV_PIX_FMT_BGR24, width, height) < 0 ||
        avpicture_alloc(&workspace->yuv, AV_PIX_FMT_YUV420P, width, height) < 0) {
        avpicture_free(&workspace->bgr);
        av_free(workspace);
        return nullptr;
    }
    savedYuvPlane = workspace->yuv.data[0];
    workspace->scaleFlags = SWS_BICUBIC;
    workspace->toBgr = nullptr;
    workspace->fromBgr = nullptr;
    return workspace;
}

int CVideoEffect::SetRegion(EffectWorkspace* workspace, int left, int top, int regionWidth,
                            int regionHeight)
{
    // Differences rather than sums, so that no argument can overflow.
    if (!workspace || left < 0 || top > workspace->height || top < 0 || left > workspace->width ||
        regionWidth > workspace->width - left || regionWidth <= 0 ||
        regionHeight > workspace->height - top || regionHeight <= 0)
        return -1;
    workspace->regionLeft = left;
    workspace->regionTop = top;
    workspace->regionWidth = regionWidth;
    workspace->regionHeight = regionHeight;
    return 0;
}

void CVideoEffect::ReleaseWorkspace(EffectWorkspace* workspace)
{
    enabled = false;
    if (!workspace)
        return;
    // The view may still point at the last frame's planes, which the host owns.
    workspace->yuv.data[0] = savedYuvPlane;
    sws_freeContext(workspace->fromBgr);
    sws_freeContext(workspace->toBgr);
    if (workspace->bgr.data[0])
        avpicture_free(&workspace->bgr);
    if (workspace->yuv.data[0])
        avpicture_free(&workspace->yuv);
    av_free(workspace);
}
