#include "engine/video_effect.h"
