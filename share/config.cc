#include "share/config.h"

ShareConfig g_config;
