# An unlocked GNOME Keyring in this D-Bus session, for the keychain tests.
keyring_dir="$CORVALLO_SERVICES_DIR/keyring"
mkdir -p "$keyring_dir/data" "$keyring_dir/runtime"
chmod 700 "$keyring_dir/runtime"
keyring_env="$(XDG_DATA_HOME="$keyring_dir/data" XDG_RUNTIME_DIR="$keyring_dir/runtime" \
    gnome-keyring-daemon --unlock --components=secrets <<<"corvallo-test")"
# shellcheck disable=SC2163
while IFS= read -r line; do [[ -n "$line" ]] && export "$line"; done <<<"$keyring_env"
keyring_pid="${GNOME_KEYRING_PID:-}"
if [[ -n "$keyring_pid" ]]; then on_exit "kill $keyring_pid"; fi
export CORVALLO_TEST_KEYRING=1
