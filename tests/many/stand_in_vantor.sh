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
#   terminal-stops sends itself the terminal's stop signals, then exits 0
#                  (a vantor touching a terminal it does not own gets them)
#   stopped        stops itself (SIGSTOP) until continued, then exits 0
#   descriptors    exits 9 when it got descriptor 1500 of vantor-many's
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
    terminal-stops) kill -TTOU $$; kill -TTIN $$; kill -TSTP $$; exit 0 ;;
    stopped) kill -STOP $$; exit 0 ;;
    descriptors) [ -e /proc/$$/fd/1500 ] && exit 9; exit 0 ;;
    stops-the-run)
        sleep 30 </dev/null >/dev/null 2>&1 3>&- &
        trap 'kill $! 2>/dev/null; exit 0' TERM
        kill -TERM "$PPID"
        wait
        exit 124 ;;
esac
echo "stand-in vantor: no behaviour named $what" >&2
exit 125
