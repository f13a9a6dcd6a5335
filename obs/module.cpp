// SPDX-License-Identifier: GPL-2.0-or-later
// framefx.so, the OBS module: OBS finds its strings in the data folder named
// after the file (framefx/locale/en-US.ini).
#include <obs-module.h>

#include <framefx.h>

#include "framefx_filter.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("framefx", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return obs_module_text("ModuleDescription");
}

bool obs_module_load(void)
{
    obs_register_source(&FramefxFilterInfo());
    blog(LOG_INFO, "[framefx] filter %d.%d.%d loaded", FRAMEFX_VERSION_MAJOR, FRAMEFX_VERSION_MINOR,
         FRAMEFX_VERSION_PATCH);
    return true;
}
