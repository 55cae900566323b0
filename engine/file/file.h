// File layer: canonical names, file access and the lock protocol.
#pragma once

#include <cstdint>

#include "engine/file/platform.h"
