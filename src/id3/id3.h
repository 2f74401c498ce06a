#pragma once

// The ID3 tag engine: everything the window, the command line and the tests use.

#include "id3/file.h"
#include "id3/genres.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "id3/id3v2_writer.h"
#include "id3/outcome.h"
#include "id3/replace.h"
#include "id3/tag.h"
