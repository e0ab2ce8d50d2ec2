#!/bin/bash
# An XBoard engine that plays one move and then dies of SIGSEGV, as a
# crashing opponent would: the match tests use it to show that its crash is
# reported as the opponent's and leaves Kelvo's record clean.
while read -r line; do
  case $line in
    protover*) echo "feature usermove=1 sigint=0 sigterm=0 myname=\"Crasher\" done=1" ;;
    usermove*) echo "move e7e5"; kill -SEGV $$ ;;
    go) echo "move e2e4"; kill -SEGV $$ ;;
  esac
done
