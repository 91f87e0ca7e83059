#!/bin/sh
# A stand-in for vantor, for vantor-many's own exit paths: no line, no
# modem.  What it does is named by its port, --line=tcp:WHAT:N; the final
# message on its progress feed (descriptor 3), which vantor-many takes as
# the port's status, is the arguments it was given.
#
#   flashed        exits 0
#   fails-K        exits K
#   killed         ends by SIGKILL
#   stops-the-run  sends vantor-many SIGTERM, then ends with 0 once
#                  vantor-many passes the signal on (by then it has taken
#                  the stop, so no port after this one is started)
what=
for arg in "$@"; do
    case $arg in --line=tcp:*) what=${arg#--line=tcp:}; what=${what%%:*} ;; esac
done
echo "given: $*"
echo "message given: $*" >&3
case $what in
    flashed) exit 0 ;;
    fails-*) exit "${what#fails-}" ;;
    killed) kill -KILL $$ ;;
    stops-the-run)
        sleep 30 </dev/null >/dev/null 2>&1 3>&- &
        trap 'kill $! 2>/dev/null; exit 0' TERM
        kill -TERM "$PPID"
        wait
        exit 124 ;;
esac
echo "stand-in vantor: no behaviour named $what" >&2
exit 125
