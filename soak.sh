#!/usr/bin/env bash
# The soak run lives with the tests (tests/soak/); this keeps ./soak.sh working.
exec "$(dirname "$0")/tests/soak/soak.sh" "$@"
