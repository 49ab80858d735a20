// The baked draft world for the tests that need a real world: ./test.sh bakes
// it into the build folder (build/draft-world) once per baker version, and
// each test takes it from there rather than baking its own.
#pragma once

#include <string>

// Puts the draft world at data/ in the working directory: a link to the build
// folder's draft-world when its stamp is this zarnbake's (a bake writes the
// stamp last), otherwise a bake of its own. Returns "" or what failed.
std::string provide_draft_world();
