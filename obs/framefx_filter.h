// SPDX-License-Identifier: GPL-2.0-or-later
// The "Picture effects (framefx)" filter of asynchronous video sources.
#ifndef FRAMEFX_OBS_FRAMEFX_FILTER_H
#define FRAMEFX_OBS_FRAMEFX_FILTER_H

#include <obs-module.h>

// The filter's description, which the module registers with obs_register_source.
const struct obs_source_info& FramefxFilterInfo();

#endif
