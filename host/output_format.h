// SPDX-License-Identifier: LGPL-2.1-or-later
// How OUTPUT is written, as ffmpeg decides it: the container from -f or from
// OUTPUT's own name, the encoder that name implies (a still-image extension
// gives its own codec), and the muxer's files routed into the temporary
// output while their names stay OUTPUT's.
#pragma once

#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/output_file.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVFormatContext;
struct AVOutputFormat;

// By --format, else by OUTPUT's name; throws HostError for neither.
const AVOutputFormat* ContainerFor(const HostOptions& options);

// What `container` writes: File for a muxer that writes one file, else its
// row of a table; throws HostError for a muxer whose files fxhost cannot keep
// all-or-nothing.
OutputKind OutputKindOf(const AVOutputFormat* container);

// A name that the image muxer numbers (any %d-style pattern, "%%" a
// percent sign), as libavformat itself expands it.
bool IsNumberedName(const std::string& name);
// The files of numbered name `pattern` that exist, as the image demuxer
// finds them: from the first number of 0 to 4 that exists, up to the first
// that does not.
std::vector<std::string> ExistingNumberedFiles(const std::string& pattern);

// The video codec `container` gets for OUTPUT `name` unless --codec says
// otherwise: PNG for o.png, as ffmpeg picks it.
AVCodecID DefaultVideoCodec(const AVOutputFormat* container, const std::string& name);

// Makes every file `context` opens go through `output` (which outlives it),
// and a numbered-image muxer given a name without a number write one image.
void RouteMuxerFiles(AVFormatContext* context, OutputFile& output);

// A name for a single image rather than a sequence.
bool IsSingleImage(const AVFormatContext* context);
