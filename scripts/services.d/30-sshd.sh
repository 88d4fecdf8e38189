# OpenSSH's sshd on 127.0.0.1 on a free high port, with its own config and
# host key, password login for the test user only. Exports the port and the
# host key's SHA-256 fingerprint.
if [[ -z "${CORVALLO_TEST_USER:-}" || -z "${CORVALLO_TEST_PASSWORD:-}" ]]; then
    echo "30-sshd: no test user, so sshd is not started." >&2
else
    sshd_dir="$CORVALLO_SERVICES_DIR/sshd"
    mkdir -p "$sshd_dir"
    chmod 700 "$sshd_dir"
    ssh-keygen -q -t ed25519 -N '' -C corvallo-test -f "$sshd_dir/host_ed25519_key"
    # sshd wants its privilege separation folder, and an absolute path to itself.
    mkdir -p /run/sshd
    chmod 755 /run/sshd

    sshd_port=""
    for _ in $(seq 1 20); do
        # Above the FTP servers' ports and passive ranges (20000 to 49999).
        candidate=$((50000 + RANDOM % 10000))
        # Corvallo's automation ports, which the bridge's tests hold.
        if ((candidate >= 51700 && candidate <= 51719)); then continue; fi
        # Skip ports something already listens on.
        if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
        cat >"$sshd_dir/sshd_config" <<CONFIG
Port $candidate
ListenAddress 127.0.0.1
HostKey $sshd_dir/host_ed25519_key
PidFile $sshd_dir/sshd.pid
UsePAM no
PasswordAuthentication yes
PermitEmptyPasswords no
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
AllowUsers $CORVALLO_TEST_USER
AuthorizedKeysFile none
X11Forwarding no
AllowTcpForwarding no
PrintMotd no
MaxStartups 100:30:200
MaxSessions 100
Subsystem sftp internal-sftp
LogLevel VERBOSE
CONFIG
        chmod 600 "$sshd_dir/sshd_config"
        # New files get 0644 and folders 0755, whatever the calling shell's umask.
        (umask 022 && exec /usr/sbin/sshd -D -e -f "$sshd_dir/sshd_config" 2>>"$sshd_dir/sshd.log") &
        sshd_pid=$!
        for _ in $(seq 1 100); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then sshd_port=$candidate; break; fi
            kill -0 "$sshd_pid" 2>/dev/null || break
            sleep 0.1
        done
        [[ -n "$sshd_port" ]] && break
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
    done

    if [[ -z "$sshd_port" ]]; then
        echo "30-sshd: sshd did not start; its log:" >&2
        cat "$sshd_dir/sshd.log" >&2 || true
    else
        on_exit "kill $sshd_pid"
        CORVALLO_TEST_SSHD_PORT="$sshd_port"
        CORVALLO_TEST_SSHD_HOST_KEY_FINGERPRINT="$(ssh-keygen -l -E sha256 -f "$sshd_dir/host_ed25519_key.pub" | awk '{print $2}')"
        export CORVALLO_TEST_SSHD_PORT CORVALLO_TEST_SSHD_HOST_KEY_FINGERPRINT
    fi
fi
