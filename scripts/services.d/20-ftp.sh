# FTP and FTPS servers on 127.0.0.1 for the transfer tests, and the throw-away
# local user they (and the SFTP tests) log in as. Sourced by scripts/test-session.
#
# Exports:
#   CORVALLO_TEST_USER           name of the throw-away local user (corvallo-test-<pid>)
#   CORVALLO_TEST_PASSWORD       its password, made afresh for each run
#   CORVALLO_TEST_USER_HOME      its home folder, fresh and empty for each run
#   CORVALLO_TEST_CA_CERT        PEM file of the throw-away CA that signed the
#                                servers' certificate (SAN IP 127.0.0.1, DNS localhost);
#                                trust it only inside the test process
#   CORVALLO_TEST_VSFTPD_PORT        vsftpd, plain FTP
#   CORVALLO_TEST_VSFTPD_TLS_PORT    vsftpd, explicit TLS required, require_ssl_reuse=YES
#   CORVALLO_TEST_VSFTPD_SLOW_PORT   vsftpd, plain FTP, each transfer held to 16 KiB/s
#   CORVALLO_TEST_PROFTPD_PORT       proftpd with mod_tls: plain FTP or explicit TLS
#   CORVALLO_TEST_PUREFTPD_PORT      pure-ftpd: plain FTP or explicit TLS
#   CORVALLO_TEST_PROFTPD_NOPROT_PORT proftpd with mod_tls that refuses PROT P (no protected data)
# Each server has its own range of ten passive ports right after the ports above.
# Needs root (creating the user, servers that log local users in); elsewhere
# nothing is exported and the tests that need these servers are skipped.

# shellcheck source=../test-servers/ftp-servers.sh
source "$CORVALLO_ROOT/scripts/test-servers/ftp-servers.sh"

corvallo_start_ftp_servers() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "Not root: the FTP test servers are not started." >&2
        return 0
    fi
    local dir="$CORVALLO_SERVICES_DIR/ftp"
    mkdir -p "$dir"
    # The servers' unprivileged processes and the test user walk down to the home folder.
    chmod 755 "$CORVALLO_SERVICES_DIR" "$dir"

    # A user of this run's own, so runs on one machine never reset each other's password.
    local user="corvallo-test-$$"
    ftp_prepare_user "$user" "$dir/home/$user" || return 1
    on_exit "userdel $user 2>/dev/null"
    export CORVALLO_TEST_USER="$ftp_user" CORVALLO_TEST_PASSWORD="$ftp_password" CORVALLO_TEST_USER_HOME="$ftp_home"
    ftp_make_certificates "$dir/certs" || return 1
    export CORVALLO_TEST_CA_CERT="$dir/certs/ca.pem"

    local base pid port
    base=$((20000 + ($$ % 300) * 100))
    port=$(ftp_free_port "$base")
    if pid=$(ftp_start_vsftpd "$dir/vsftpd" "$port" $((port + 1)) $((port + 10)) no "$dir/certs"); then
        on_exit "kill $pid"
        export CORVALLO_TEST_VSFTPD_PORT="$port"
    fi
    port=$(ftp_free_port $((port + 11)))
    if pid=$(ftp_start_vsftpd "$dir/vsftpd-tls" "$port" $((port + 1)) $((port + 10)) yes "$dir/certs"); then
        on_exit "kill $pid"
        export CORVALLO_TEST_VSFTPD_TLS_PORT="$port"
    fi
    port=$(ftp_free_port $((port + 11)))
    if pid=$(ftp_start_vsftpd "$dir/vsftpd-slow" "$port" $((port + 1)) $((port + 10)) no "$dir/certs" \
        "local_max_rate=16384"); then
        on_exit "kill $pid"
        export CORVALLO_TEST_VSFTPD_SLOW_PORT="$port"
    fi
    if ! ftp_unpack_servers; then
        echo "proftpd and pure-ftpd could not be fetched from the Debian mirror: not started." >&2
        return 0
    fi
    port=$(ftp_free_port $((port + 11)))
    if pid=$(ftp_start_proftpd "$dir/proftpd" "$port" $((port + 1)) $((port + 10)) "$dir/certs"); then
        on_exit "kill $pid"
        export CORVALLO_TEST_PROFTPD_PORT="$port"
    fi
    port=$(ftp_free_port $((port + 11)))
    if pid=$(ftp_start_proftpd "$dir/proftpd-noprot" "$port" $((port + 1)) $((port + 10)) "$dir/certs" \
        $'<Limit PROT>\n  DenyAll\n</Limit>'); then
        on_exit "kill $pid"
        export CORVALLO_TEST_PROFTPD_NOPROT_PORT="$port"
    fi
    port=$(ftp_free_port $((port + 11)))
    if pid=$(ftp_start_pureftpd "$dir/pure-ftpd" "$port" $((port + 1)) $((port + 10)) "$dir/certs"); then
        on_exit "kill $pid"
        export CORVALLO_TEST_PUREFTPD_PORT="$port"
    fi
}

corvallo_start_ftp_servers || echo "The FTP test servers could not all be started." >&2
