# The Nu HTML Checker (vnu.jar from the npm registry, version pinned in
# scripts/vnu/package-lock.json, installed without its install script, which
# would download a JDK) on 127.0.0.1 on a free high port, run with Debian's
# Java. Exports CORVALLO_TEST_VNU_PORT: documents are posted to
# http://127.0.0.1:$CORVALLO_TEST_VNU_PORT/?out=json.
vnu_root="$root/scripts/vnu"
vnu_jar="$vnu_root/node_modules/vnu-jar/build/dist/vnu.jar"
if ! command -v java >/dev/null; then
    echo "50-vnu: java is missing (default-jre-headless), so the Nu checker is not started." >&2
elif ! command -v npm >/dev/null; then
    echo "50-vnu: npm is missing, so the Nu checker is not installed." >&2
else
    if [[ ! -f "$vnu_root/node_modules/.package-lock.json" || "$vnu_root/package-lock.json" -nt "$vnu_root/node_modules/.package-lock.json" ]]; then
        (cd "$vnu_root" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2 ||
            echo "50-vnu: npm ci failed." >&2
    fi
    vnu_dir="$CORVALLO_SERVICES_DIR/vnu"
    mkdir -p "$vnu_dir"
    vnu_port=""
    vnu_pid=""
    if [[ -f "$vnu_jar" ]]; then
        for _ in $(seq 1 5); do
            # Below the SSH server's range and apart from the FTP servers' (20000 to 49999).
            candidate=$((10000 + RANDOM % 9000))
            if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
            java -cp "$vnu_jar" -Dnu.validator.servlet.bind-address=127.0.0.1 nu.validator.servlet.Main "$candidate" \
                >"$vnu_dir/vnu.log" 2>&1 &
            vnu_pid=$!
            # It listens after about ten seconds; a minute allows for a busy machine.
            for _ in $(seq 1 600); do
                if ! kill -0 "$vnu_pid" 2>/dev/null; then break; fi
                if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
                    vnu_port=$candidate
                    break
                fi
                sleep 0.1
            done
            [[ -n "$vnu_port" ]] && break
            kill "$vnu_pid" 2>/dev/null || true
            wait "$vnu_pid" 2>/dev/null || true
            vnu_pid=""
        done
    fi
    if [[ -z "$vnu_port" ]]; then
        echo "50-vnu: the Nu checker did not start; its log:" >&2
        cat "$vnu_dir/vnu.log" >&2 2>/dev/null || true
    else
        on_exit "kill $vnu_pid; wait $vnu_pid 2>/dev/null"
        export CORVALLO_TEST_VNU_PORT="$vnu_port"
    fi
fi
