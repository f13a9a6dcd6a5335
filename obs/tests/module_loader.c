// SPDX-License-Identifier: GPL-2.0-or-later
/* Whether libobs, as OBS Studio starts it, finds the installed filter: every
 * module from the system's module folders, then the filter among the filter
 * types, with its display name from the module's data folder. Needs an X
 * display. Prints the filter's name; exits 1 when it is not there. */
#include <stdio.h>
#include <string.h>

#include <obs.h>

int main(void)
{
    if (!obs_startup("en-US", NULL, NULL)) {
        fprintf(stderr, "obs_startup failed\n");
        return 1;
    }
    obs_load_all_modules();
    const char* id = NULL;
    const char* name = NULL;
    for (size_t index = 0; obs_enum_filter_types(index, &id); ++index) {
        if (strcmp(id, "framefx_filter") == 0)
            name = obs_source_get_display_name(id);
    }
    int found = name && strcmp(name, "Picture effects (framefx)") == 0;
    if (found)
        printf("%s\n", name);
    else
        fprintf(stderr, "no framefx_filter among libobs' filters (name: %s)\n",
                name ? name : "none");
    obs_shutdown();
    return found ? 0 : 1;
}
