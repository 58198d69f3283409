#include "platform/file_rename.h"
