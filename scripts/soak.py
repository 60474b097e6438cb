#!/usr/bin/env python3
"""A long run of one server, as a busy user and a broken store would give it.

One program with the demo store serves 200 jobs of every kind (the four order reports and the
stock-out analysis, its uploads including crafted shapes: one huge shared string referenced by
many rows, a CSV of one 10 MB line, a form of many empty parts), while 20 scheduled runs of a
client whose store cannot be reached go on beside it, and 40 connections send their heads and
bodies a byte a second. The resident memory of the server is sampled throughout.

    scripts/soak.py [build/morvelta] [--jobs 200] [--headless 20] [--timeout-s 5]

Prints the figures (memory in MB, times in seconds) and ends with 1 when a job did not finish,
a scheduled run did not end "erro" with its record, or the server died. Not part of make test.
"""
import argparse
import io
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zipfile

OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        return None
    return None


class Server:
    def __init__(self, binary, work):
        self.work = work
        crontab = os.path.join(work, "crontab")
        with open(crontab, "w") as f:
            f.write('#!/bin/sh\nf="$(dirname "$0")/table"\ncase "$1" in\n'
                    '  -l) [ -f "$f" ] || { echo "no crontab for x" >&2; exit 1; }; cat "$f" ;;\n'
                    '  -) cat > "$f" ;;\nesac\n')
        os.chmod(crontab, 0o755)
        self.env = dict(os.environ, MORVELTA_CRONTAB=crontab,
                        MORVELTA_UPDATE_URL="http://127.0.0.1:9/version.json",
                        XDG_CONFIG_HOME=os.path.join(work, "config"))
        self.data = os.path.join(work, "data")
        self.proc = subprocess.Popen(
            [binary, "--demo", "--no-browser", "--port", "0", "--data-dir", self.data],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.port = None
        deadline = time.time() + 60
        while time.time() < deadline and self.port is None:
            line = self.proc.stdout.readline()
            m = re.search(r"Acesse: http://127\.0\.0\.1:(\d+)", line or "")
            if m:
                self.port = int(m.group(1))
        if self.port is None:
            raise SystemExit("the server did not start")
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def call(self, method, path, body=None, ctype=None, timeout=300):
        data = body
        headers = {}
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        elif ctype:
            headers["Content-Type"] = ctype
        req = urllib.request.Request(self.url(path), data=data, method=method, headers=headers)
        try:
            with OPENER.open(req, timeout=timeout) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def json(self, method, path, body=None):
        status, raw = self.call(method, path, body)
        try:
            return status, json.loads(raw or b"null")
        except ValueError:
            return status, None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def multipart(fields, files=(), empty_parts=0):
    boundary = "soak%016x" % random.getrandbits(64)
    out = io.BytesIO()
    for name, value in fields.items():
        out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                  f"{value}\r\n".encode())
    for name, filename, content in files:
        out.write(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                  f'filename="{filename}"\r\nContent-Type: application/octet-stream\r\n\r\n'
                  .encode())
        out.write(content)
        out.write(b"\r\n")
    empty = f'--{boundary}\r\nContent-Disposition: form-data; name="x"\r\n\r\n\r\n'.encode()
    out.write(empty * empty_parts)
    out.write(f"--{boundary}--\r\n".encode())
    return out.getvalue(), f"multipart/form-data; boundary={boundary}"


def shared_string_xlsx(rows=20000, length=32763):
    """A Search Console sheet whose every page cell is one shared string of `length` chars."""
    huge = "https://loja.example/" + "a" * (length - 21)
    strings = ["Paginas principais", "Cliques", "Impressoes", huge]
    sst = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/'
           f'spreadsheetml/2006/main" count="{rows + 3}" uniqueCount="4">'
           + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>")
    body = io.StringIO()
    body.write('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
               '<c r="C1" t="s"><v>2</v></c></row>')
    for r in range(2, rows + 2):
        body.write(f'<row r="{r}"><c r="A{r}" t="s"><v>3</v></c><c r="B{r}"><v>{r % 50}</v></c>'
                   f'<c r="C{r}"><v>{r % 900}</v></c></row>')
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats'
             '.org/spreadsheetml/2006/main"><sheetData>' + body.getvalue() +
             "</sheetData></worksheet>")
    ns = "http://schemas.openxmlformats.org"
    parts = {
        "[Content_Types].xml":
            f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{ns}/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/'
            'sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
            'worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
        "_rels/.rels":
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{ns}/package/2006/'
            f'relationships"><Relationship Id="rId1" Type="{ns}/officeDocument/2006/relationships/'
            'officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{ns}/spreadsheetml/2006/main" '
            f'xmlns:r="{ns}/officeDocument/2006/relationships"><sheets><sheet name="Paginas" '
            'sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{ns}/package/2006/'
            f'relationships"><Relationship Id="rId1" Type="{ns}/officeDocument/2006/relationships/'
            'worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="'
            f'{ns}/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
            "</Relationships>",
        "xl/worksheets/sheet1.xml": sheet,
        "xl/sharedStrings.xml": sst,
    }
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return out.getvalue()


def job_kinds(srv, demo_name, gsc, ga, huge_xlsx, long_csv):
    today = time.strftime("%Y-%m-%d")
    month_ago = time.strftime("%Y-%m-%d", time.localtime(time.time() - 30 * 86400))
    two_months = time.strftime("%Y-%m-%d", time.localtime(time.time() - 60 * 86400))
    period = {"client": demo_name, "df": month_ago, "dt": today}

    def form(files, empty=0):
        return multipart({"client": demo_name, "limite": "5"}, files, empty)

    return [
        ("extract", lambda: srv.json("POST", "/api/extract", {**period, "stock": True}),
         "/api/download/extract/"),
        ("products-by-user", lambda: srv.json("POST", "/api/products-by-user", period),
         "/api/download/products/"),
        ("monitor-product", lambda: srv.json("POST", "/api/monitor-product",
                                             {**period, "skus": ["1", "2", "3"]}),
         "/api/download/monitor/"),
        ("compare", lambda: srv.json("POST", "/api/compare",
                                     {"client": demo_name, "dfa": two_months, "dta": month_ago,
                                      "dfb": month_ago, "dtb": today}),
         "/api/download/compare/"),
        ("ruptura", lambda: post_form(srv, *form([("gsc", "gsc.xlsx", gsc), ("ga", "ga.csv", ga)])),
         "/api/download/ruptura/"),
        ("ruptura huge shared string",
         lambda: post_form(srv, *form([("gsc", "grande.xlsx", huge_xlsx), ("ga", "ga.csv", ga)])),
         "/api/download/ruptura/"),
        ("ruptura 10 MB csv line",
         lambda: post_form(srv, *form([("gsc", "linha.csv", long_csv), ("ga", "ga.csv", ga)])),
         "/api/download/ruptura/"),
        ("ruptura empty parts",
         lambda: post_form(srv, *form([("gsc", "gsc.xlsx", gsc), ("ga", "ga.csv", ga)],
                                     empty=200000)),
         "/api/download/ruptura/"),
    ]


def post_form(srv, body, ctype):
    status, raw = srv.call("POST", "/api/ruptura", body, ctype)
    try:
        return status, json.loads(raw or b"null")
    except ValueError:
        return status, None


def run_job(srv, kind, start, download, results, lock):
    t0 = time.time()
    status, answer = start()
    outcome = f"start {status}"
    if status != 200 and isinstance(answer, dict):
        outcome += ' "' + str(answer.get("error", ""))[:70] + '"'
    if status == 200 and isinstance(answer, dict) and answer.get("job_id"):
        jid = answer["job_id"]
        state = None
        while time.time() - t0 < 600:
            _, j = srv.json("GET", f"/api/job/{jid}")
            state = (j or {}).get("status")
            if state != "running":
                break
            time.sleep(0.5)
        outcome = state or "?"
        if state == "done":
            dstatus, _ = srv.call("GET", download + jid)
            outcome = "done" if dstatus == 200 else f"done, download {dstatus}"
    with lock:
        results.setdefault(kind, {}).setdefault(outcome, 0)
        results[kind][outcome] += 1
        results.setdefault("_times", []).append(time.time() - t0)


def slow_clients(port, stop, n=40):
    """n connections that send a byte a second, half in their heads, half in their bodies."""
    head = f"GET /api/platforms HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Lento: sim\r\n\r\n"
    post = (f"POST /api/clients/test HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Content-Type: application/json\r\nContent-Length: 4000\r\n\r\n")
    socks = []
    for i in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        if i % 2:
            s.sendall(post.encode())
            socks.append((s, b"{" + b" " * 3998 + b"}"))
        else:
            socks.append((s, head.encode()))
    k = 0
    while not stop.is_set():
        for s, payload in socks:
            if k < len(payload):
                try:
                    s.send(payload[k:k + 1])
                except OSError:
                    pass
        k += 1
        stop.wait(1.0)
    for s, _ in socks:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/morvelta")
    ap.add_argument("--jobs", type=int, default=200)
    ap.add_argument("--headless", type=int, default=20)
    ap.add_argument("--timeout-s", type=int, default=5)
    ap.add_argument("--parallel", type=int, default=4)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    work = tempfile.mkdtemp(prefix="morvelta-soak-")
    srv = Server(binary, work)
    samples = []
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            v = rss_mb(srv.proc.pid)
            if v is not None:
                samples.append((time.time(), v))
            sampling.wait(0.5)

    threading.Thread(target=sample, daemon=True).start()
    failures = []
    try:
        _, clients = srv.json("GET", "/api/clients")
        demo = next(c for c in clients if c["nome"] == "Loja Demo")
        _, gsc = srv.call("GET", "/api/demo/search-console.xlsx")
        _, ga = srv.call("GET", "/api/demo/ga.csv")
        huge_xlsx = shared_string_xlsx()
        long_csv = ("Pagina,Cliques,Impressoes\n" + "https://loja.example/" + "b" * (10 << 20)
                    + ",3,40\n").encode()
        time.sleep(2)
        idle = rss_mb(srv.proc.pid)

        # The unreachable client and its schedule, for the scheduled runs.
        srv.json("POST", "/api/clients", {"nome": "Loja Fora do Ar", "platform": "vtex",
                                          "account": "foradoar", "key": "k", "token": "t"})
        _, clients = srv.json("GET", "/api/clients")
        fora = next(c for c in clients if c["nome"] == "Loja Fora do Ar")
        srv.json("PUT", f"/api/clients/{fora['id']}/agendamento",
                 {"tipo": "diario", "horario": "03:00",
                  "pasta_destino": os.path.join(work, "capturas")})

        stop_slow = threading.Event()
        threading.Thread(target=slow_clients, args=(srv.port, stop_slow), daemon=True).start()
        latencies = []

        def probe():
            while not stop_slow.is_set():
                t0 = time.time()
                status, _ = srv.call("GET", "/api/jobs", timeout=60)
                latencies.append((time.time() - t0, status))
                stop_slow.wait(1.0)

        threading.Thread(target=probe, daemon=True).start()

        headless = []

        def scheduled_runs():
            env = dict(srv.env, MORVELTA_VTEX_BASE_URL="http://127.0.0.1:9/{account}",
                       MORVELTA_HEADLESS_TIMEOUT_S=str(args.timeout_s))
            for _ in range(args.headless):
                t0 = time.time()
                p = subprocess.run([binary, "--agendado", str(fora["id"]), "--data-dir", srv.data],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                headless.append((time.time() - t0, p.returncode))

        runner = threading.Thread(target=scheduled_runs)
        runner.start()

        kinds = job_kinds(srv, demo["nome"], gsc, ga, huge_xlsx, long_csv)
        results, lock = {}, threading.Lock()
        queue = [kinds[i % len(kinds)] for i in range(args.jobs)]
        t_jobs = time.time()
        workers = []
        for w in range(args.parallel):
            def work_loop(mine=queue[w::args.parallel]):
                for kind, start, download in mine:
                    run_job(srv, kind, start, download, results, lock)
            t = threading.Thread(target=work_loop)
            t.start()
            workers.append(t)
        for t in workers:
            t.join()
        t_jobs = time.time() - t_jobs
        runner.join()
        stop_slow.set()
        time.sleep(3)
        after = rss_mb(srv.proc.pid)
        _, runs = srv.json("GET", f"/api/agendamentos/execucoes?cliente_id={fora['id']}")
        log = open(os.path.join(srv.data, "agendamentos.log"), encoding="utf-8").read()
    finally:
        sampling.set()
        alive = srv.proc.poll() is None
        srv.stop()

    peak = max(v for _, v in samples)
    print(f"server RSS: idle {idle:.0f} MB, peak {peak:.0f} MB, after the jobs {after:.0f} MB "
          f"({len(samples)} samples); server alive at the end: {alive}")
    times = sorted(results.pop("_times", []))
    print(f"{args.jobs} jobs in {t_jobs:.0f} s, {args.parallel} at a time; median "
          f"{times[len(times) // 2]:.1f} s, slowest {times[-1]:.1f} s")
    for kind, outcomes in sorted(results.items()):
        print(f"  {kind}: " + ", ".join(f"{o} x{n}" for o, n in sorted(outcomes.items())))
        if not any(o in ("done", "error") or o.startswith("start 4") for o in outcomes):
            failures.append(kind)
        if any(o in ("running", "?") for o in outcomes):
            failures.append(kind + " did not finish")
    hd = sorted(d for d, _ in headless)
    codes = sorted({c for _, c in headless})
    erro = [r for r in (runs or []) if r.get("status") == "erro"]
    lines = log.count(f"cliente={fora['id']} status=erro")
    print(f"{len(headless)} scheduled runs against an unreachable store (limit {args.timeout_s} s): "
          f"{hd[0]:.1f} to {hd[-1]:.1f} s each, exit codes {codes}; run log rows 'erro' "
          f"{len(erro)}, log lines {lines}")
    if codes != [1] or len(erro) != len(headless) or lines != len(headless):
        failures.append("scheduled runs")
    lat = sorted(t for t, _ in latencies)
    bad = [s for _, s in latencies if s != 200]
    print(f"GET /api/jobs beside 40 connections sending a byte a second: {len(lat)} probes, "
          f"median {lat[len(lat) // 2] * 1000:.0f} ms, slowest {lat[-1] * 1000:.0f} ms, "
          f"non-200 {len(bad)}")
    if not alive:
        failures.append("server died")
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
