#!/bin/sh
# Starts the Standalone by its full path. The framework starts the interface's web engine by
# running the program again under the name the program was started by; a program started by name
# from the PATH has only that bare name, which the framework takes for a file in the current
# folder, so the engine never starts and the application ends at once. The program lies beside
# this script's folder, so an unpacked copy of the package starts its own program too.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../libexec/cadenzor/cadenzor-standalone" "$@"
