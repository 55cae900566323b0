// The whole engine: a program or a test includes this one header and links the one library.
#pragma once

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex.h"
#include "engine/table/table.h"
