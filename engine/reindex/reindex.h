// Reindexer: the sort engine with its spool files, and the rebuild of an index.
#pragma once

#include <cstdint>
