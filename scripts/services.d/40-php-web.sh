# Apache with PHP on 127.0.0.1 on a free high port, run as the test user with
# its own configuration, serving the test user's home (listings on, .htaccess
# files obeyed), so the PHP preview tests fetch staged pages as a user's web
# server runs them. Exports CORVALLO_TEST_WEB_PORT. No system web server is set
# up or started.
web_modules=/usr/lib/apache2/modules
if [[ -z "${CORVALLO_TEST_USER:-}" || -z "${CORVALLO_TEST_USER_HOME:-}" ]]; then
    echo "40-php-web: no test user, so Apache is not started." >&2
elif [[ ! -x /usr/sbin/apache2 || ! -f "$web_modules/libphp8.2.so" ]]; then
    echo "40-php-web: apache2-bin or libapache2-mod-php8.2 is missing, so Apache is not started." >&2
else
    web_dir="$CORVALLO_SERVICES_DIR/php-web"
    mkdir -p "$web_dir"
    chown "$CORVALLO_TEST_USER" "$web_dir"
    web_port=""
    for _ in $(seq 1 20); do
        candidate=$((40000 + RANDOM % 9000))
        if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
        cat >"$web_dir/httpd.conf" <<CONFIG
ServerRoot "$web_dir"
ServerName 127.0.0.1
Listen 127.0.0.1:$candidate
PidFile "$web_dir/httpd.pid"
ErrorLog "$web_dir/error.log"
LogLevel warn
DefaultRuntimeDir "$web_dir"
Mutex file:$web_dir default
LoadModule mpm_prefork_module $web_modules/mod_mpm_prefork.so
LoadModule authz_core_module $web_modules/mod_authz_core.so
LoadModule dir_module $web_modules/mod_dir.so
LoadModule mime_module $web_modules/mod_mime.so
LoadModule autoindex_module $web_modules/mod_autoindex.so
LoadModule headers_module $web_modules/mod_headers.so
LoadModule php_module $web_modules/libphp8.2.so
StartServers 2
MinSpareServers 1
MaxSpareServers 4
TypesConfig /etc/mime.types
DocumentRoot "$CORVALLO_TEST_USER_HOME"
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$CORVALLO_TEST_USER_HOME">
    Options Indexes
    AllowOverride All
    Require all granted
</Directory>
<FilesMatch "\.php\$">
    SetHandler application/x-httpd-php
</FilesMatch>
php_admin_flag opcache.enable off
CONFIG
        # As the test user: the staged files are its own, as on a shared host.
        runuser -u "$CORVALLO_TEST_USER" -- /usr/sbin/apache2 -f "$web_dir/httpd.conf" -k start 2>>"$web_dir/start.log"
        for _ in $(seq 1 50); do
            # Started once it listens and has written its process id (which the stop needs).
            if [[ -s "$web_dir/httpd.pid" ]] && (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
                web_port=$candidate
                break
            fi
            sleep 0.1
        done
        [[ -n "$web_port" ]] && break
        [[ -f "$web_dir/httpd.pid" ]] && kill "$(cat "$web_dir/httpd.pid")" 2>/dev/null || true
    done
    if [[ -z "$web_port" ]]; then
        echo "40-php-web: Apache did not start; its logs:" >&2
        cat "$web_dir/start.log" "$web_dir/error.log" >&2 2>/dev/null || true
    else
        web_pid="$(cat "$web_dir/httpd.pid")"
        on_exit "kill $web_pid"
        export CORVALLO_TEST_WEB_PORT="$web_port"
    fi
fi
