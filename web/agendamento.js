'use strict';
// The schedule view: the stock-snapshot schedule of one client (its form, "Testar agora",
// the check with the scheduler, the folder and the history workbook), every client with a schedule
// and the latest runs; plus the side bar button, hidden where schedules are not available.

// The view's state: the schedule status of this computer (`disponivel`, `dev_mode`,
// `agendador`...), whether the box shows the form of a schedule being edited, and the number of
// the box's latest drawing.
const AGSTATE = { status: { disponivel: false, dev_mode: false }, editando: false, desenho: 0 };

const DIAS_SEMANA_INFO = [
  ['MON', 'Seg'], ['TUE', 'Ter'], ['WED', 'Qua'], ['THU', 'Qui'], ['FRI', 'Sex'], ['SAT', 'Sáb'],
  ['SUN', 'Dom'],
];
const DIAS_SEMANA_NOME = {
  MON: 'segunda', TUE: 'terça', WED: 'quarta', THU: 'quinta', FRI: 'sexta', SAT: 'sábado', SUN: 'domingo',
};

const AG_PASSOU = 'ja passou / nao roda mais';

// The texts that name the scheduler holding the tasks (`agendador` of the status): Windows'
// Task Scheduler, or the user's crontab on Linux, where a text about Windows would send the
// user to look in the wrong place.
const AG_TEXTOS = {
  windows: {
    verificar: 'Verificar no Windows',
    consultando: 'Consultando o Agendador de Tarefas do Windows...',
    segundo: 'Segundo o Windows',
    naoEncontrada: 'A tarefa nao foi encontrada no Windows (pode ter sido apagada por fora do Morvelta). '
      + 'Edite e salve de novo pra recriar.',
    naoEncontradaCurta: 'Tarefa nao encontrada no Windows (edite e salve de novo pra recriar).',
    cancelar: 'Cancelar este agendamento? A tarefa e removida do Agendador de Tarefas do Windows.',
    pasta: 'pode trocar por qualquer pasta que o Windows deixe gravar.',
  },
  cron: {
    verificar: 'Verificar no agendador',
    consultando: 'Consultando o agendador do sistema (cron)...',
    segundo: 'Segundo o agendador',
    naoEncontrada: 'A tarefa nao foi encontrada no agendador do sistema (pode ter sido apagada por fora do '
      + 'Morvelta). Edite e salve de novo pra recriar.',
    naoEncontradaCurta: 'Tarefa nao encontrada no agendador do sistema (edite e salve de novo pra recriar).',
    cancelar: 'Cancelar este agendamento? A tarefa e removida do agendador do sistema (cron).',
    pasta: 'pode trocar por qualquer pasta que o sistema deixe gravar.',
  },
};

function agTextos() {
  return AG_TEXTOS[AGSTATE.status.agendador === 'cron' ? 'cron' : 'windows'];
}

// After "Testar agora" the page watches the run log for the run it started: a look every
// `intervaloMs`, for at most `limiteMs` (a large store's stock read takes minutes).
const AG_ESPERA = { intervaloMs: 2000, limiteMs: 10 * 60 * 1000 };

// Every drawing of the box takes a new number (`AGSTATE.desenho`), so a slow answer never paints
// over the client chosen since.

async function agendamentoCarregarStatus() {
  const ans = await api('GET', '/api/agendamento/status');
  AGSTATE.status = !ans.error && ans.disponivel === true ? ans : { disponivel: false, dev_mode: false };
  $('nav-agendamentos').hidden = !AGSTATE.status.disponivel;
}

function agendamentoInicializarSidebar() { return agendamentoCarregarStatus(); }

function agClienteId() { return $('ag-client').value; }

function agRota(cid, resto) { return '/api/clients/' + encodeURIComponent(cid) + '/agendamento' + (resto || ''); }

async function loadAgendamentosPage() {
  await agendamentoCarregarStatus();
  $('ag-cards').hidden = !AGSTATE.status.disponivel;
  if (!AGSTATE.status.disponivel) return;
  const sel = $('ag-client');
  const antes = sel.value;
  const ans = await api('GET', '/api/clients');
  const clients = Array.isArray(ans) ? ans : [];
  sel.innerHTML = '';
  for (const c of clients) sel.appendChild(new Option(c.nome, String(c.id)));
  if (!clients.length) sel.appendChild(new Option('Nenhum cliente cadastrado', ''));
  if (clients.some((c) => String(c.id) === antes)) sel.value = antes;
  AGSTATE.editando = false;
  await agendamentoRenderBox();
  agendamentoAtualizarListaELog();
}

function agendamentoPageClienteMudou() {
  AGSTATE.editando = false;
  agendamentoRenderBox();
}

function agendamentoMsg(text, error) {
  const line = $('ag-msg');
  if (!line) return;
  setStatus(line, text, error ? 'aviso' : '');
}

// ---------------------------------------------------------------- formatting

function agendamentoFormatarData(text) {
  const s = String(text ?? '');
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  return m ? m[3] + '/' + m[2] + '/' + m[1] : s;
}

// An ISO moment in Brasilia time (UTC-3, whatever the browser's zone), day/month/year and
// hour:minute; other text unchanged.
function agendamentoFormatarDataHora(text) {
  const s = String(text ?? '');
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(s)) return s;
  const d = new Date(s);
  if (Number.isNaN(d.getTime())) return s;
  return new Date(d.getTime() - 3 * 3600 * 1000).toLocaleString('pt-BR', {
    timeZone: 'UTC', day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

function agendamentoDiasPorExtenso(list) {
  const words = String(list ?? '').split(',').map((c) => c.trim())
    .filter((c) => Object.prototype.hasOwnProperty.call(DIAS_SEMANA_NOME, c))
    .map((c) => DIAS_SEMANA_NOME[c]);
  if (words.length <= 1) return words.join('');
  return words.slice(0, -1).join(', ') + ' e ' + words[words.length - 1];
}

function agendamentoResumoTexto(s) {
  if (s.tipo === 'semanal') return 'Semanalmente: ' + agendamentoDiasPorExtenso(s.dias_semana) + ' às ' + s.horario;
  if (s.tipo === 'diario') return 'Todo dia às ' + s.horario;
  return 'Uma vez em ' + agendamentoFormatarData(s.data) + ' às ' + s.horario;
}

// The schedules fire at Brasilia time wherever the machine or the browser is.
const AG_BRASILIA = '(horario de Brasilia)';

function agProxima(s) {
  return s.proxima_execucao ? agendamentoFormatarDataHora(s.proxima_execucao) + ' ' + AG_BRASILIA : AG_PASSOU;
}

// ---------------------------------------------------------------- the box

const AG_DEV = '<div class="ag-dev">Modo desenvolvimento: a tarefa agendada vai abrir o Morvelta pelo '
  + 'ambiente de desenvolvimento, e nao por um executavel instalado.</div>';

async function agendamentoRenderBox() {
  const desenho = ++AGSTATE.desenho;
  const body = $('agendamento-box-body');
  const cid = agClienteId();
  if (!cid) {
    body.innerHTML = '<div class="empty-msg">Nenhum cliente cadastrado ainda -- cadastre um em Clientes.</div>';
    return;
  }
  const dev = AGSTATE.status.dev_mode ? AG_DEV : '';
  const ans = await api('GET', agRota(cid));
  if (desenho !== AGSTATE.desenho) return;
  if (ans.error) {
    body.innerHTML = dev + '<div class="status-text" id="ag-msg"></div>';
    agendamentoMsg(ans.error, true);
    return;
  }
  const s = ans.agendamento;
  if (s && !AGSTATE.editando) {
    body.innerHTML = dev + '<div class="ag-resumo">' + esc(agendamentoResumoTexto(s))
      + '<br>Proxima execucao: ' + (s.proxima_execucao ? '<b>' + esc(agendamentoFormatarDataHora(s.proxima_execucao)) + '</b> ' + AG_BRASILIA : AG_PASSOU)
      + '<br>Pasta: ' + esc(s.pasta_destino) + '</div>'
      + '<div class="ag-verificar-out" id="ag-verificar-out"></div>'
      + '<div class="btn-row ag-botoes">'
      + googleBotao('btn-ghost', 'Testar agora', 'agendamentoTestar')
      + googleBotao('btn-ghost', agTextos().verificar, 'agendamentoVerificar')
      + googleBotao('btn-ghost', 'Abrir pasta', 'agendamentoAbrirPasta')
      + googleBotao('btn-ghost', 'Ver Historico de Estoque', 'agendamentoHistorico')
      + googleBotao('btn-ghost', 'Editar', 'agendamentoEditar')
      + googleBotao('btn-red', 'Cancelar', 'agendamentoCancelar')
      + '</div><div class="status-text" id="ag-msg"></div>';
    return;
  }
  body.innerHTML = dev + agFormHtml(s, ans.pasta_sugerida);
  agendamentoTipoMudou();
  $('ag-btn-pasta').hidden = !janelaBridge('escolher_pasta');
}

function agFormHtml(s, pastaSugerida) {
  const tipo = s ? s.tipo : 'diario';
  const dias = s ? String(s.dias_semana ?? '').split(',') : [];
  const opt = (v, t) => '<option value="' + v + '"' + (v === tipo ? ' selected' : '') + '>' + t + '</option>';
  return '<div class="row">'
    + '<div class="field"><label for="ag-tipo">Quando rodar</label>'
    + '<select id="ag-tipo" data-change="agendamentoTipoMudou">'
    + opt('diario', 'Todo dia') + opt('semanal', 'Dias especificos da semana') + opt('unico', 'Uma data especifica')
    + '</select></div>'
    + '<div class="field"><label for="ag-horario">Horario</label>'
    + '<input type="time" id="ag-horario" value="' + esc(s ? s.horario : '09:00') + '"></div>'
    + '<div class="field" id="ag-data-field"><label for="ag-data">Data</label>'
    + '<input type="date" id="ag-data" value="' + esc(s ? s.data : '') + '"></div>'
    + '</div>'
    + '<div class="field" id="ag-dias-field"><div class="label">Dias da semana</div><div class="ag-dias">'
    + DIAS_SEMANA_INFO.map(([code, label]) => '<label class="ag-dia-label"><input type="checkbox" class="ag-dia" value="'
      + code + '"' + (dias.includes(code) ? ' checked' : '') + '> ' + label + '</label>').join('')
    + '</div></div>'
    + '<div class="field"><label for="ag-pasta">Pasta de destino</label>'
    + '<div class="tip">Onde o Excel de cada extracao agendada e salvo. Pasta padrao criada automaticamente; '
    + agTextos().pasta + '</div>'
    + '<div class="ag-pasta-row"><input type="text" id="ag-pasta" autocomplete="off" value="'
    + esc(s ? s.pasta_destino : pastaSugerida) + '">'
    + '<button class="btn btn-ghost" type="button" id="ag-btn-pasta" data-action="agendamentoEscolherPasta" hidden>'
    + 'Escolher pasta</button></div></div>'
    + '<div class="btn-row ag-botoes">'
    + '<button class="btn btn-primary" type="button" id="ag-salvar" data-action="agendamentoSalvar">'
    + (s ? 'Salvar alteracoes' : 'Ativar agendamento') + '</button>'
    + (s ? googleBotao('btn-ghost', 'Cancelar edicao', 'agendamentoCancelarEdicao') : '')
    + '</div><div class="status-text" id="ag-msg"></div>';
}

function agendamentoTipoMudou() {
  const tipo = $('ag-tipo').value;
  $('ag-data-field').hidden = tipo !== 'unico';
  $('ag-dias-field').hidden = tipo !== 'semanal';
}

function agendamentoEditar() {
  AGSTATE.editando = true;
  agendamentoRenderBox();
}

function agendamentoCancelarEdicao() {
  AGSTATE.editando = false;
  agendamentoRenderBox();
}

// In the native window: the folder picker, starting from the folder in the field.
async function agendamentoEscolherPasta() {
  const bridge = janelaBridge('escolher_pasta');
  if (!bridge) return;
  let r;
  try {
    r = await bridge.escolher_pasta($('ag-pasta').value);
  } catch (e) {
    r = { ok: false, error: String(e && e.message ? e.message : e) };
  }
  if (r && r.ok && r.pasta) $('ag-pasta').value = r.pasta;
  else if (r && !r.cancelado) agendamentoMsg(r.error || 'Erro', true);
}

async function agendamentoSalvar() {
  const cid = agClienteId();
  const tipo = $('ag-tipo').value;
  const dias = Array.from(document.querySelectorAll('.ag-dia')).filter((c) => c.checked).map((c) => c.value);
  if (tipo === 'semanal' && !dias.length) {
    agendamentoMsg('Escolha pelo menos 1 dia da semana.', true);
    return;
  }
  agendamentoMsg('Salvando...');
  const ans = await api('PUT', agRota(cid), {
    tipo,
    horario: $('ag-horario').value,
    data: $('ag-data').value,
    pasta_destino: $('ag-pasta').value,
    dias_semana: dias,
  });
  if (ans.falhou) {
    agendamentoMsg('Erro ao salvar.', true);
    return;
  }
  if (ans.error) {
    agendamentoMsg(ans.error, true);
    return;
  }
  AGSTATE.editando = false;
  await agendamentoRenderBox();
  agendamentoAtualizarListaELog();
}

async function agendamentoCancelar() {
  if (!confirm(agTextos().cancelar)) return;
  const ans = await api('DELETE', agRota(agClienteId()));
  AGSTATE.editando = false;
  await agendamentoRenderBox();
  if (ans.error) agendamentoMsg(ans.error, true);
  agendamentoAtualizarListaELog();
}

async function agendamentoAbrirPasta() {
  agendamentoMsg('Abrindo a pasta...');
  const ans = await api('POST', agRota(agClienteId(), '/abrir-pasta'));
  if (ans.ok) agendamentoMsg('Pasta aberta.');
  else agendamentoMsg(ans.error || 'Erro', true);
}

// The newest run id of client `cid` in the run log (0 without runs), or null when the log
// cannot be read.
async function agUltimaExecucao(cid) {
  const runs = await api('GET', '/api/agendamentos/execucoes?cliente_id=' + encodeURIComponent(cid));
  if (!Array.isArray(runs)) return null;
  return runs.reduce((m, r) => Math.max(m, num(r.id)), 0);
}

// One wait per client: firing again takes over from the earlier wait.
const _agEspera = {};

// Watches the run log until a run of client `cid` newer than `desde` is there, then redraws the
// list and the log. Resolves to {run} for that run, {limite: true} when the limit passed first,
// or {outra: true} when a later wait of the same client took over.
async function agEsperarExecucao(cid, desde) {
  const minha = {};
  _agEspera[cid] = minha;
  const fim = Date.now() + AG_ESPERA.limiteMs;
  try {
    while (Date.now() < fim) {
      await new Promise((r) => setTimeout(r, AG_ESPERA.intervaloMs));
      if (_agEspera[cid] !== minha) return { outra: true };
      const runs = await api('GET', '/api/agendamentos/execucoes?cliente_id=' + encodeURIComponent(cid));
      const run = Array.isArray(runs) ? runs.find((r) => num(r.id) > desde) : undefined;
      if (run) {
        agendamentoAtualizarListaELog();
        return { run };
      }
    }
    return { limite: true };
  } finally {
    if (_agEspera[cid] === minha) delete _agEspera[cid];
  }
}

// Fires client `cid`'s task and, once the scheduler took it, waits for its run; resolves to the
// scheduler's answer and the wait (null when the task was not fired or the log is unreadable).
async function agDisparar(cid) {
  const desde = await agUltimaExecucao(cid);
  const ans = await api('POST', agRota(cid, '/testar'));
  agendamentoAtualizarListaELog();
  const espera = ans.ok && desde !== null ? agEsperarExecucao(cid, desde) : null;
  return { ans, espera };
}

async function agendamentoTestar() {
  const cid = agClienteId();
  agendamentoMsg('Disparando...');
  const { ans, espera } = await agDisparar(cid);
  if (!ans.ok) {
    agendamentoMsg(ans.error || 'Erro', true);
    return;
  }
  if (!espera) {
    agendamentoMsg('Disparado. O resultado aparece em "Ultimas execucoes" quando a execucao terminar.');
    return;
  }
  agendamentoMsg('Disparado. Aguardando o fim da execucao; o resultado aparece em "Ultimas execucoes".');
  const fim = await espera;
  if (fim.outra || !agMostraCliente(cid)) return;
  if (fim.run) {
    agendamentoMsg('Execucao terminada (' + String(fim.run.status ?? '') + '): ' + String(fim.run.mensagem ?? ''),
      fim.run.status !== 'ok');
  } else {
    agendamentoMsg('A execucao ainda nao terminou; confira "Ultimas execucoes" daqui a pouco.');
  }
}

async function agendamentoVerificar() {
  const out = $('ag-verificar-out');
  const t = agTextos();
  setStatus(out, t.consultando);
  const ans = await api('GET', agRota(agClienteId(), '/verificar'));
  const real = ans.real && typeof ans.real === 'object' ? ans.real : null;
  if (!real) {
    setStatus(out, t.naoEncontrada, 'aviso');
    return;
  }
  out.innerHTML = t.segundo + ': proxima execucao <b>' + esc(real.proxima_execucao_windows)
    + '</b>, status <b>' + esc(real.status_windows) + '</b>.';
}

function agendamentoHistorico() { baixarArquivo(agRota(agClienteId(), '/historico.xlsx')); }

// ---------------------------------------------------------------- list and run log

async function agendamentoAtualizarListaELog() {
  const [lista, runs] = await Promise.all([
    api('GET', '/api/agendamentos'),
    api('GET', '/api/agendamentos/execucoes'),
  ]);
  const agendas = Array.isArray(lista) ? lista : [];
  $('ag-page-list').innerHTML = agendas.length ? agendas.map((s) => {
    const cid = Number(s.cliente_id);
    return '<div class="client-card"><div class="client-info">'
      + '<div class="client-name">' + esc(s.cliente_nome) + '</div>'
      + '<div class="client-account">' + esc(agendamentoResumoTexto(s) + ' | Proxima: ' + agProxima(s))
      + '</div></div><div class="client-actions">'
      + googleBotao('btn-ghost btn-sm', 'Testar', 'agendamentoTestarPagina', cid)
      + googleBotao('btn-ghost btn-sm', 'Verificar', 'agendamentoVerificarPagina', cid)
      + googleBotao('btn-red btn-sm', 'Cancelar', 'agendamentoCancelarPagina', cid)
      + '</div></div>';
  }).join('') : '<div class="empty-msg">Nenhum cliente com agendamento ativo ainda. Escolha um cliente acima pra configurar.</div>';
  const execs = Array.isArray(runs) ? runs : [];
  $('ag-page-log').innerHTML = execs.length ? execs.map((r) => '<div class="ag-run"><b>'
    + esc(r.cliente_nome) + '</b> - ' + esc(agendamentoFormatarDataHora(r.executado_em)) + ' - '
    + '<span class="' + (r.status === 'ok' ? 'ag-run-ok' : 'ag-run-erro') + '">' + esc(r.status)
    + '</span> - ' + esc(r.mensagem) + '</div>').join('')
    : '<div class="empty-msg">Nenhuma execucao registrada ainda.</div>';
}

function agMostraCliente(cid) { return agClienteId() === String(cid); }

async function agendamentoTestarPagina(cid) {
  const { ans } = await agDisparar(cid);
  alert(ans.ok ? 'Disparado. Confira "Ultimas execucoes" em alguns segundos.' : ans.error || 'Erro');
  if (agMostraCliente(cid)) agendamentoRenderBox();
}

async function agendamentoVerificarPagina(cid, btn) {
  const rotulo = btn ? btn.textContent : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = '...';
  }
  const ans = await api('GET', agRota(cid, '/verificar'));
  if (btn) {
    btn.disabled = false;
    btn.textContent = rotulo;
  }
  const real = ans.real && typeof ans.real === 'object' ? ans.real : null;
  const t = agTextos();
  alert(real
    ? t.segundo + ': proxima execucao ' + real.proxima_execucao_windows + ', status ' + real.status_windows
    : t.naoEncontradaCurta);
}

async function agendamentoCancelarPagina(cid) {
  if (!confirm('Cancelar este agendamento?')) return;
  const ans = await api('DELETE', agRota(cid));
  if (ans.error) alert(ans.error);
  if (agMostraCliente(cid)) {
    AGSTATE.editando = false;
    agendamentoRenderBox();
  }
  agendamentoAtualizarListaELog();
}

// The schedule view's buttons and fields, by the action name they carry.
const AGENDAMENTO_ACTIONS = {
  agendamentoTestar: () => agendamentoTestar(),
  agendamentoVerificar: () => agendamentoVerificar(),
  agendamentoAbrirPasta: () => agendamentoAbrirPasta(),
  agendamentoHistorico: () => agendamentoHistorico(),
  agendamentoEditar: () => agendamentoEditar(),
  agendamentoCancelar: () => agendamentoCancelar(),
  agendamentoCancelarEdicao: () => agendamentoCancelarEdicao(),
  agendamentoTipoMudou: () => agendamentoTipoMudou(),
  agendamentoEscolherPasta: () => agendamentoEscolherPasta(),
  agendamentoSalvar: () => agendamentoSalvar(),
  agendamentoTestarPagina: (el) => agendamentoTestarPagina(Number(el.dataset.arg)),
  agendamentoVerificarPagina: (el) => agendamentoVerificarPagina(Number(el.dataset.arg), el),
  agendamentoCancelarPagina: (el) => agendamentoCancelarPagina(Number(el.dataset.arg)),
};
