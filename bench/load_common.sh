# Shared by the load benchmarks (bench/hub_load, bench/server_load): nginx
# serving a folder on a free loopback port, wrk's figures, medians.
# shellcheck shell=bash

# start_nginx WORK WORKERS: nginx with WORKERS worker processes and
# keep-alive off, serving WORK/www from a config in WORK/nginx; sets
# NGINX_PORT and NGINX_PID (add it to the caller's PIDS to end it).
start_nginx() {
  local work=$1 workers=$2
  mkdir -p "$work/www" "$work/nginx"
  NGINX_PORT=""
  for _ in 1 2 3 4 5; do
    local port=$((20000 + RANDOM % 20000))
    cat >"$work/nginx.conf" <<CONF
master_process off;
daemon off;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    default_type application/json;
  }
}
CONF
    /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx.conf" 2>>"$work/nginx/start.log" &
    NGINX_PID=$!
    for _ in $(seq 50); do
      kill -0 "$NGINX_PID" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        NGINX_PORT=$port
        return 0
      fi
      sleep 0.1
    done
    kill "$NGINX_PID" 2>/dev/null || true
  done
  echo "nginx did not start"
  cat "$work/nginx/start.log"
  return 1
}

# load WORK THREADS CONNECTIONS DURATION <wrk arguments…>: runs wrk and
# prints "<requests/s> <p99 in ms> <errors>".
load() {
  local out="$1/wrk.txt"
  wrk -t"$2" -c"$3" -d"$4" --latency "${@:5}" >"$out"
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v
    }
    /Requests\/sec/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Socket errors|Non-2xx/ { errors = errors $0 "; " }
    END { printf "%s %.3f %s\n", rps, p99, (errors == "" ? "none" : errors) }' "$out"
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
