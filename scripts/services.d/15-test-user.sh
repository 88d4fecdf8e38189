# A throw-away local user with a fresh random password, shared by the FTP and
# SFTP tests. Needs root (CI runs as root); without it no user is made and the
# server tests that need one fail under scripts/test.
CORVALLO_TEST_USER="${CORVALLO_TEST_USER:-corvallotest}"
if [[ $(id -u) -ne 0 ]]; then
    echo "15-test-user: not running as root, so no test user is made." >&2
else
    if ! id -u "$CORVALLO_TEST_USER" >/dev/null 2>&1; then
        useradd --create-home --shell /bin/bash "$CORVALLO_TEST_USER"
    fi
    CORVALLO_TEST_USER_HOME="$(getent passwd "$CORVALLO_TEST_USER" | cut -d: -f6)"
    if [[ ! -d "$CORVALLO_TEST_USER_HOME" ]]; then
        mkdir -p "$CORVALLO_TEST_USER_HOME"
        chown "$CORVALLO_TEST_USER:" "$CORVALLO_TEST_USER_HOME"
    fi
    CORVALLO_TEST_PASSWORD="$(openssl rand -hex 16)"
    printf '%s:%s\n' "$CORVALLO_TEST_USER" "$CORVALLO_TEST_PASSWORD" | chpasswd
    export CORVALLO_TEST_USER CORVALLO_TEST_PASSWORD CORVALLO_TEST_USER_HOME
fi
