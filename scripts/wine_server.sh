# Sourced by the scripts that run the Windows program under Wine, with WINEPREFIX set.
#
# wine_server_hold: one Wine server for all the runs that follow, started afresh and kept until
# wine_server_release (or the end of the machine's session): not one started and stopped per run,
# and not one left running by an earlier command with a timeout, which can go away just as the
# next run connects and cut that run off ("wine client error: ... Connection reset by peer").
wine_server_hold() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    /usr/lib/wine/wineserver -p 2>/dev/null || true
    # Wine's own services start with the first program: started now, with none of our streams.
    # Started by a test, they would hold its output pipe open, and ctest would wait for them.
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
}

wine_server_release() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
}
