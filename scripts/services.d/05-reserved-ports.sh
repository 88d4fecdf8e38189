# Keeps the automation ports 51700-51719, which the bridge's discovery tests
# listen on, out of the range the system hands to outgoing connections, so
# another test's client socket can't hold one of them. Restored at the end.
reserved_file=/proc/sys/net/ipv4/ip_local_reserved_ports
if [[ -w "$reserved_file" ]]; then
    reserved_before="$(cat "$reserved_file")"
    if echo "${reserved_before:+$reserved_before,}51700-51719" >"$reserved_file" 2>/dev/null; then
        on_exit "echo '$reserved_before' >$reserved_file"
    else
        echo "05-reserved-ports: could not reserve 51700-51719; discovery tests may find a port taken." >&2
    fi
fi
