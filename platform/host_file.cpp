#include "platform/host_file.h"
