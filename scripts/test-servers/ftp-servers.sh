# Functions that start throw-away FTP servers on 127.0.0.1 for the tests:
# vsftpd (plain FTP, and explicit TLS with require_ssl_reuse=YES), proftpd with
# mod_tls and pure-ftpd with TLS. Sourced by scripts/services.d/20-ftp.sh and
# scripts/capture-ftp-listings; needs root (the servers log local users in).
#
# proftpd and pure-ftpd conflict with vsftpd as Debian packages, so they run
# from their packages unpacked (apt-get download + dpkg-deb -x) into
# $CORVALLO_TEST_SERVERS_CACHE (default ~/.cache/corvallo-test-servers).

ftp_servers_cache="${CORVALLO_TEST_SERVERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvallo-test-servers}"

# Unpacks proftpd (with its TLS module) and pure-ftpd into the cache once.
ftp_unpack_servers() {
    local root="$ftp_servers_cache/root"
    if [[ -x "$root/usr/sbin/proftpd" && -f "$root/usr/lib/proftpd/mod_tls.so" && -x "$root/usr/sbin/pure-ftpd" ]]; then
        return 0
    fi
    local work
    work="$(mktemp -d)"
    chmod 755 "$work"
    local packages=(proftpd-core proftpd-mod-crypto pure-ftpd)
    if ! (cd "$work" && apt-get download "${packages[@]}" >/dev/null 2>&1); then
        apt-get update -qq >/dev/null
        (cd "$work" && apt-get download "${packages[@]}" >/dev/null)
    fi
    rm -rf "$root"
    mkdir -p "$root"
    local deb
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$root"; done
    rm -rf "$work"
}

# A port nothing listens on: the first of $1, $1+1, … that refuses a connection.
ftp_free_port() {
    local port="$1"
    while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    echo "$port"
}

# Creates (or refreshes) the throw-away local user with a fresh random password
# and a fresh home folder $2. Sets ftp_user, ftp_password, ftp_home.
ftp_prepare_user() {
    ftp_user="$1"
    ftp_home="$2"
    ftp_password="$(openssl rand -hex 16)"
    mkdir -p "$(dirname "$ftp_home")"
    if ! id "$ftp_user" >/dev/null 2>&1; then
        useradd --no-create-home --home-dir "$ftp_home" --shell /bin/bash "$ftp_user"
    else
        usermod --home "$ftp_home" "$ftp_user"
    fi
    echo "$ftp_user:$ftp_password" | chpasswd
    mkdir -p "$ftp_home"
    chown "$ftp_user:" "$ftp_home"
    chmod 755 "$ftp_home"
}

# A throw-away CA and a server certificate for 127.0.0.1 and localhost in $1:
# ca.pem, server.pem, server.key, server-combined.pem.
ftp_make_certificates() {
    local dir="$1"
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvallo Test CA" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
        -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
    cat "$dir/server.key" "$dir/server.pem" >"$dir/server-combined.pem"
    chmod 600 "$dir/server.key" "$dir/server-combined.pem" "$dir/ca.key"
}

# Waits until something listens on 127.0.0.1:$1 (at most 10 s); $2 is the PID.
ftp_wait_listening() {
    local i
    for ((i = 0; i < 100; i++)); do
        if (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    echo "The FTP test server on port $1 did not start." >&2
    return 1
}

# ftp_start_vsftpd <dir> <port> <pasv-min> <pasv-max> <tls: yes|no> <certs-dir> [more config lines];
# prints the PID.
ftp_start_vsftpd() {
    local dir="$1" port="$2" min="$3" max="$4" tls="$5" certs="$6" more="${7:-}"
    mkdir -p "$dir/empty"
    chmod 755 "$dir/empty"
    cat >"$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pasv_enable=YES
pasv_min_port=$min
pasv_max_port=$max
port_enable=NO
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
seccomp_sandbox=NO
isolate_network=NO
xferlog_enable=YES
vsftpd_log_file=$dir/vsftpd.log
use_localtime=NO
utf8_filesystem=YES
CONF
    if [[ "$tls" == yes ]]; then
        cat >>"$dir/vsftpd.conf" <<CONF
ssl_enable=YES
rsa_cert_file=$certs/server.pem
rsa_private_key_file=$certs/server.key
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
ssl_tlsv1=NO
ssl_sslv2=NO
ssl_sslv3=NO
ssl_ciphers=HIGH
CONF
    fi
    if [[ -n "$more" ]]; then printf '%s\n' "$more" >>"$dir/vsftpd.conf"; fi
    vsftpd "$dir/vsftpd.conf" >"$dir/stdout.log" 2>&1 &
    local pid=$!
    ftp_wait_listening "$port" "$pid" || return 1
    echo "$pid"
}

# ftp_start_proftpd <dir> <port> <pasv-min> <pasv-max> <certs-dir> [more config lines]; prints the PID.
ftp_start_proftpd() {
    local dir="$1" port="$2" min="$3" max="$4" certs="$5" more="${6:-}"
    local root="$ftp_servers_cache/root"
    mkdir -p "$dir"
    cat >"$dir/proftpd.conf" <<CONF
ServerType standalone
ServerName "Corvallo test proftpd"
DefaultServer on
DefaultAddress 127.0.0.1
SocketBindTight on
Port $port
UseIPv6 off
User nobody
Group nogroup
Umask 022
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable none
WtmpLog off
UseLastlog off
TransferLog none
SystemLog $dir/proftpd.log
PassivePorts $min $max
UseReverseDNS off
AuthPAM off
AuthOrder mod_auth_unix.c
RequireValidShell off
AllowOverwrite on
TimesGMT on
ModulePath $root/usr/lib/proftpd
LoadModule mod_tls.c
TLSEngine on
TLSRequired off
TLSProtocol TLSv1.2 TLSv1.3
TLSRSACertificateFile $certs/server.pem
TLSRSACertificateKeyFile $certs/server.key
TLSVerifyClient off
TLSLog $dir/tls.log
CONF
    if [[ -n "$more" ]]; then printf '%s\n' "$more" >>"$dir/proftpd.conf"; fi
    "$root/usr/sbin/proftpd" --nodaemon --config "$dir/proftpd.conf" >"$dir/stdout.log" 2>&1 &
    local pid=$!
    ftp_wait_listening "$port" "$pid" || { cat "$dir/stdout.log" >&2; return 1; }
    echo "$pid"
}

# ftp_start_pureftpd <dir> <port> <pasv-min> <pasv-max> <certs-dir>; prints the PID.
ftp_start_pureftpd() {
    local dir="$1" port="$2" min="$3" max="$4" certs="$5"
    local root="$ftp_servers_cache/root"
    mkdir -p "$dir"
    TZ=UTC "$root/usr/sbin/pure-ftpd" --bind "127.0.0.1,$port" --passiveportrange "$min:$max" --login unix \
        --noanonymous --dontresolve --minuid 100 --tls 1 --certfile "$certs/server-combined.pem" \
        --pidfile "$dir/pure-ftpd.pid" --ipv4only >"$dir/stdout.log" 2>&1 &
    local pid=$!
    ftp_wait_listening "$port" "$pid" || { cat "$dir/stdout.log" >&2; return 1; }
    echo "$pid"
}
