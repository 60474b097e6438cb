#!/usr/bin/env python3
"""The release program in demo mode, driven through its HTTP API as the page drives it.

    smoke.py <checks file> <outdir> <label> -- <command...>

Starts <command> (the program, with --demo, --no-browser, --port and --data-dir added) and
checks: the page, the four order reports and their downloads, the stock-out workbook and deck,
the update check against a local manifest, a client's credentials protected on disk and read
back, the schedule routes, and a second copy on the taken port ending with 1. Each check
appends "ok <what>" or "falhou <what>: <why>" to the checks file; the downloads stay in
<outdir> for the comparison (compare.py). MORVELTA_DEMO_AGORA is passed through: the demo's
fixed clock, so two runs give the same documents.
"""
import json
import os
import secrets
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

checks_file, outdir, label = sys.argv[1:4]
command = sys.argv[sys.argv.index("--") + 1:]
windows = command[0].endswith("wine") or command[0] == "wine"
os.makedirs(outdir, exist_ok=True)
data_dir = os.path.join(outdir, "dados")
os.makedirs(data_dir, exist_ok=True)

DEMO = "Loja Demo"
DF, DT = "2026-08-25", "2026-08-27"
DFB, DTB = "2026-09-01", "2026-09-03"


def record(ok, what, why=""):
    line = f"ok {label}: {what}" if ok else f"falhou {label}: {what}: {why}"
    print("  " + line, flush=True)
    with open(checks_file, "a", encoding="utf-8") as f:
        f.write(line.replace("\n", " ") + "\n")
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def host_path(p):
    """A path as the program sees it (Wine: the Z: drive)."""
    if not windows:
        return p
    return subprocess.run(["winepath", "-w", p], capture_output=True, text=True,
                          check=True).stdout.strip()


# --- a local update manifest --------------------------------------------------------------
manifest = {"version": "9.9.9", "installer_url": "http://127.0.0.1:1/MorveltaSetup-9.9.9.exe",
            "sha256": "00" * 32, "notes": "Versao de teste"}


class Manifest(BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps(manifest).encode()
        self.send_response(200 if self.path == "/version.json" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


manifest_server = ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
threading.Thread(target=manifest_server.serve_forever, daemon=True).start()

port = free_port()
base = f"http://127.0.0.1:{port}"
env = dict(os.environ)
env["MORVELTA_UPDATE_URL"] = f"http://127.0.0.1:{manifest_server.server_port}/version.json"
args = command + ["--demo", "--no-browser", "--port", str(port), "--data-dir", host_path(data_dir)]
log = open(os.path.join(outdir, "programa.log"), "w")
proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT,
                        cwd=os.path.dirname(command[-1]) or ".")


def request(method, path, body=None, headers=None, timeout=60):
    req = urllib.request.Request(base + path, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read(), dict(r.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read(), dict(e.headers)


def get_json(path):
    status, body, _ = request("GET", path)
    return status, json.loads(body or b"null")


def post_json(path, obj, method="POST"):
    status, body, _ = request(method, path, json.dumps(obj).encode(),
                              {"Content-Type": "application/json"})
    try:
        return status, json.loads(body or b"null")
    except json.JSONDecodeError:
        return status, body.decode(errors="replace")


def multipart(fields):
    boundary = "morvelta" + secrets.token_hex(8)
    out = b""
    for name, value, filename in fields:
        out += f"--{boundary}\r\n".encode()
        if filename:
            out += (f'Content-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
                    "Content-Type: application/octet-stream\r\n\r\n").encode()
        else:
            out += f'Content-Disposition: form-data; name="{name}"\r\n\r\n'.encode()
        out += (value if isinstance(value, bytes) else value.encode()) + b"\r\n"
    out += f"--{boundary}--\r\n".encode()
    return out, f"multipart/form-data; boundary={boundary}"


def wait_job(job_id, limit=600):
    deadline = time.time() + limit
    while time.time() < deadline:
        status, j = get_json(f"/api/job/{job_id}")
        if status == 200 and j.get("status") not in ("running", "pending", "queued"):
            return j
        time.sleep(0.5)
    return {"status": "timeout"}


def save_download(path, name, kind):
    status, body, headers = request("GET", path)
    target = os.path.join(outdir, name)
    if status != 200:
        return record(False, f"download {name}", f"status {status}: {body[:200]!r}")
    with open(target, "wb") as f:
        f.write(body)
    try:
        with zipfile.ZipFile(target) as z:
            bad = z.testzip()
            parts = z.namelist()
    except zipfile.BadZipFile as e:
        return record(False, f"download {name}", f"not a zip: {e}")
    main_part = "xl/workbook.xml" if kind == "xlsx" else "ppt/presentation.xml"
    ok = bad is None and main_part in parts
    return record(ok, f"download {name} ({len(body)} bytes, {len(parts)} partes)",
                  f"corrupt part {bad}" if bad else f"no {main_part}")


def run_job(name, start_path, payload, download, kind="xlsx", files=None):
    if files is not None:
        body, ctype = multipart(files)
        status, raw, _ = request("POST", start_path, body, {"Content-Type": ctype})
        try:
            j = json.loads(raw)
        except json.JSONDecodeError:
            j = {"raw": raw[:200].decode(errors="replace")}
    else:
        status, j = post_json(start_path, payload)
    job_id = j.get("job_id") if isinstance(j, dict) else None
    if status != 200 or not job_id:
        record(False, f"{name}: início", f"status {status}: {j}")
        return None
    done = wait_job(job_id)
    if not record(done.get("status") == "done", f"{name}: job concluído",
                  f"status {done.get('status')}: {done.get('error') or done.get('message')}"):
        return None
    return job_id


try:
    # --- the page -------------------------------------------------------------------------
    deadline = time.time() + 120
    page = None
    while time.time() < deadline and proc.poll() is None:
        try:
            status, page, _ = request("GET", "/", timeout=5)
            if status == 200:
                break
        except (urllib.error.URLError, ConnectionError, socket.timeout):
            pass
        time.sleep(0.5)
    if not record(page is not None and b"Morvelta" in page, "a página responde",
                  f"program exited {proc.poll()}" if proc.poll() is not None else "no answer"):
        raise SystemExit
    status, logo, headers = request("GET", "/static/logo.png")
    record(status == 200 and logo.startswith(b"\x89PNG"), "static/ ao lado do executável",
           f"status {status}")

    status, clients = get_json("/api/clients")
    demo = next((c for c in clients if c.get("nome") == DEMO), None) if status == 200 else None
    record(demo is not None, "cliente da loja demo", f"status {status}: {clients}")

    # --- the four order reports -----------------------------------------------------------
    jid = run_job("pedidos", "/api/extract", {"client": DEMO, "df": DF, "dt": DT, "stock": False},
                  None)
    if jid:
        save_download(f"/api/download/extract/{jid}", "pedidos.xlsx", "xlsx")
    jid = run_job("compras por cliente", "/api/products-by-user",
                  {"client": DEMO, "df": DF, "dt": DT}, None)
    if jid:
        save_download(f"/api/download/products/{jid}", "compras_por_cliente.xlsx", "xlsx")
    # The demo catalogue's first SKUs (its ids count from 1).
    jid = run_job("vendas de SKUs", "/api/monitor-product",
                  {"client": DEMO, "df": DF, "dt": DT, "skus": ["1", "2", "3"], "eans": None},
                  None)
    if jid:
        save_download(f"/api/download/monitor/{jid}", "vendas_skus.xlsx", "xlsx")
    jid = run_job("comparação de períodos", "/api/compare",
                  {"client": DEMO, "dfa": DF, "dta": DT, "dfb": DFB, "dtb": DTB}, None)
    if jid:
        save_download(f"/api/download/compare/{jid}", "comparacao.xlsx", "xlsx")

    # --- the stock-out analysis from the demo's own exports ---------------------------------
    s1, gsc, _ = request("GET", "/api/demo/search-console.xlsx")
    s2, ga, _ = request("GET", "/api/demo/ga.csv")
    if record(s1 == 200 and s2 == 200, "arquivos de exemplo da ruptura", f"status {s1}, {s2}"):
        jid = run_job("ruptura de estoque", "/api/ruptura", None, None,
                      files=[("client", DEMO, None), ("gsc", gsc, "search-console.xlsx"),
                             ("ga", ga, "ga.csv")])
        if jid:
            save_download(f"/api/download/ruptura/{jid}", "ruptura.xlsx", "xlsx")
            save_download(f"/api/ruptura/pptx/{jid}", "ruptura.pptx", "pptx")

    # --- the update check ---------------------------------------------------------------------
    status, upd = get_json("/api/update/check")
    record(status == 200 and upd.get("plataforma") == ("windows" if windows else "linux")
           and upd.get("disponivel") is True
           and upd.get("versao_nova") == "9.9.9", "verificação de atualização", f"{status}: {upd}")
    # A digest that does not match: the downloaded file is refused, never started.
    status, ap = post_json("/api/update/apply", {})
    record(status == 500 and ap.get("motivo") == "erro", "atualização com instalador inacessível",
           f"{status}: {ap}")

    # --- credentials protected on disk and read back ----------------------------------------
    token = "segredo-" + secrets.token_hex(12)
    status, r = post_json("/api/clients", {"nome": "Loja Cofre", "platform": "vtex",
                                           "account": "lojacofre", "key": "vtexappkey-cofre",
                                           "token": token, "avisa_me": ""})
    record(status == 200, "cliente com credenciais gravado", f"{status}: {r}")
    status, clients = get_json("/api/clients")
    back = next((c for c in clients if c.get("nome") == "Loja Cofre"), {})
    record(token in json.dumps(back), "credenciais lidas de volta", f"{back}")
    on_disk = b""
    for name in os.listdir(data_dir):
        if name.startswith("vtex_clientes.db"):
            with open(os.path.join(data_dir, name), "rb") as f:
                on_disk += f.read()
    db = sqlite3.connect(f"file:{os.path.join(data_dir, 'vtex_clientes.db')}?mode=ro", uri=True)
    stored = [v for row in db.execute("SELECT credentials_json FROM integracoes") for v in row
              if isinstance(v, str) and v.startswith("mvp1:")]
    db.close()
    record(token.encode() not in on_disk and len(stored) >= 2,
           f"credenciais protegidas no disco ({len(stored)} valores protegidos)",
           "token in clear" if token.encode() in on_disk else "no protected value")

    # --- the schedule routes --------------------------------------------------------------------
    status, st = get_json("/api/agendamento/status")
    record(status == 200 and "disponivel" in st, "agendamento: disponibilidade", f"{status}: {st}")
    if demo:
        cid = demo["id"]
        pasta = os.path.join(outdir, "agendados")
        os.makedirs(pasta, exist_ok=True)
        status, sv = post_json(f"/api/clients/{cid}/agendamento",
                               {"tipo": "diario", "horario": "03:30",
                                "pasta_destino": host_path(pasta)}, method="PUT")
        # Wine's schtasks may refuse the task: then the answer names the refusal in words.
        if status == 200:
            record(sv.get("agendamento", {}).get("horario") == "03:30", "agendamento: salvar",
                   f"{sv}")
            status, ob = get_json(f"/api/clients/{cid}/agendamento")
            record(status == 200 and ob.get("agendamento") is not None, "agendamento: obter",
                   f"{status}: {ob}")
            status, lst = get_json("/api/agendamentos")
            record(status == 200 and any(a.get("cliente_id") == cid for a in lst),
                   "agendamento: lista", f"{status}: {lst}")
            status, rm, _ = request("DELETE", f"/api/clients/{cid}/agendamento")
            record(status == 200, "agendamento: cancelar", f"{status}: {rm[:200]!r}")
        else:
            msg = sv.get("error") or sv.get("mensagem") if isinstance(sv, dict) else sv
            record(status in (400, 500) and isinstance(msg, str) and msg != "",
                   f"agendamento: recusa do agendador em palavras ({msg})", f"{status}: {sv}")

    # --- a second copy on the taken port --------------------------------------------------------
    second = subprocess.run(command + ["--no-browser", "--port", str(port), "--data-dir",
                                       host_path(os.path.join(outdir, "dados2"))],
                            capture_output=True, timeout=120, cwd=os.path.dirname(command[-1]) or ".")
    record(second.returncode == 1, "porta ocupada termina com 1", f"exit {second.returncode}")
finally:
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    log.close()
    manifest_server.shutdown()
