// SPDX-License-Identifier: GPL-2.0-or-later
/* Whether libobs, as OBS Studio starts it, finds the installed filter: the
 * module named framefx in the system's module folders, loaded with its data
 * folder, then the filter among the filter types with its display name from
 * the module's strings. The other modules stay out (some need OBS's own
 * window). Needs an X display. Prints the filter's name; exits 1 when it is
 * not there. */
#include <stdio.h>
#include <string.h>

#include <obs.h>

static void OpenFramefx(void* param, const struct obs_module_info2* info)
{
    obs_module_t* module = NULL;
    if (strcmp(info->name, "framefx") != 0)
        return;
    if (obs_open_module(&module, info->bin_path, info->data_path) == MODULE_SUCCESS &&
        obs_init_module(module))
        *(int*)param = 1;
}

int main(void)
{
    int loaded = 0;
    const char* id = NULL;
    const char* name = NULL;
    if (!obs_startup("en-US", NULL, NULL)) {
        fprintf(stderr, "obs_startup failed\n");
        return 1;
    }
    obs_find_modules2(OpenFramefx, &loaded);
    for (size_t index = 0; loaded && obs_enum_filter_types(index, &id); ++index) {
        if (strcmp(id, "framefx_filter") == 0)
            name = obs_source_get_display_name(id);
    }
    int found = name && strcmp(name, "Picture effects (framefx)") == 0;
    if (found)
        printf("%s\n", name);
    else
        fprintf(stderr, "libobs %s the module framefx; its filter's name: %s\n",
                loaded ? "loads" : "finds no", name ? name : "none");
    obs_shutdown();
    return found ? 0 : 1;
}
