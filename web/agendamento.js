'use strict';
// The schedule view: the stock-snapshot schedule of one client (its form, "Testar agora",
// "Verificar no Windows", the folder and the history workbook), every client with a schedule
// and the latest runs; plus the side bar button, hidden where schedules are not available.

let AGENDAMENTO = { disponivel: false, dev_mode: false };
const AGSTATE = { editando: false };

const DIAS_SEMANA_INFO = [
  ['MON', 'Seg'], ['TUE', 'Ter'], ['WED', 'Qua'], ['THU', 'Qui'], ['FRI', 'Sex'], ['SAT', 'Sáb'],
  ['SUN', 'Dom'],
];
const DIAS_SEMANA_NOME = {
  MON: 'segunda', TUE: 'terça', WED: 'quarta', THU: 'quinta', FRI: 'sexta', SAT: 'sábado', SUN: 'domingo',
};

const AG_VERMELHO = '#e74c3c';
const AG_PASSOU = 'ja passou / nao roda mais';
const AG_NAO_ENCONTRADA = 'A tarefa nao foi encontrada no Windows (pode ter sido apagada por fora do Morvelta). '
  + 'Edite e salve de novo pra recriar.';

// Every drawing of the box takes a new number, so a slow answer never paints over the client
// chosen since.
let _agDesenho = 0;

async function agendamentoCarregarStatus() {
  const ans = await api('GET', '/api/agendamento/status');
  AGENDAMENTO = !ans.error && ans.disponivel === true ? ans : { disponivel: false, dev_mode: false };
  $('nav-agendamentos').hidden = !AGENDAMENTO.disponivel;
}

function agendamentoInicializarSidebar() { return agendamentoCarregarStatus(); }

function agClienteId() { return $('ag-client').value; }

function agRota(cid, resto) { return '/api/clients/' + encodeURIComponent(cid) + '/agendamento' + (resto || ''); }

async function loadAgendamentosPage() {
  await agendamentoCarregarStatus();
  $('ag-cards').hidden = !AGENDAMENTO.disponivel;
  if (!AGENDAMENTO.disponivel) return;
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
  line.textContent = text;
  line.style.color = error ? AG_VERMELHO : '';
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
  const desenho = ++_agDesenho;
  const body = $('agendamento-box-body');
  const cid = agClienteId();
  if (!cid) {
    body.innerHTML = '<div class="empty-msg">Nenhum cliente cadastrado ainda -- cadastre um em Clientes.</div>';
    return;
  }
  const dev = AGENDAMENTO.dev_mode ? AG_DEV : '';
  const ans = await api('GET', agRota(cid));
  if (desenho !== _agDesenho) return;
  if (ans.error) {
    body.innerHTML = dev + '<div class="status-text" id="ag-msg"></div>';
    agendamentoMsg(ans.error, true);
    return;
  }
  const s = ans.agendamento;
  if (s && !AGSTATE.editando) {
    body.innerHTML = dev + '<div class="ag-resumo">' + googleEsc(agendamentoResumoTexto(s))
      + '<br>Proxima execucao: ' + (s.proxima_execucao ? '<b>' + googleEsc(agendamentoFormatarDataHora(s.proxima_execucao)) + '</b> ' + AG_BRASILIA : AG_PASSOU)
      + '<br>Pasta: ' + googleEsc(s.pasta_destino) + '</div>'
      + '<div class="ag-verificar-out" id="ag-verificar-out"></div>'
      + '<div class="btn-row ag-botoes">'
      + googleBotao('btn-ghost', 'Testar agora', 'agendamentoTestar()')
      + googleBotao('btn-ghost', 'Verificar no Windows', 'agendamentoVerificar()')
      + googleBotao('btn-ghost', 'Abrir pasta', 'agendamentoAbrirPasta()')
      + googleBotao('btn-ghost', 'Ver Historico de Estoque', 'agendamentoHistorico()')
      + googleBotao('btn-ghost', 'Editar', 'agendamentoEditar()')
      + googleBotao('btn-red', 'Cancelar', 'agendamentoCancelar()')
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
    + '<select id="ag-tipo" onchange="agendamentoTipoMudou()">'
    + opt('diario', 'Todo dia') + opt('semanal', 'Dias especificos da semana') + opt('unico', 'Uma data especifica')
    + '</select></div>'
    + '<div class="field"><label for="ag-horario">Horario</label>'
    + '<input type="time" id="ag-horario" value="' + googleEsc(s ? s.horario : '09:00') + '"></div>'
    + '<div class="field" id="ag-data-field"><label for="ag-data">Data</label>'
    + '<input type="date" id="ag-data" value="' + googleEsc(s ? s.data : '') + '"></div>'
    + '</div>'
    + '<div class="field" id="ag-dias-field"><div class="label">Dias da semana</div><div class="ag-dias">'
    + DIAS_SEMANA_INFO.map(([code, label]) => '<label class="ag-dia-label"><input type="checkbox" class="ag-dia" value="'
      + code + '"' + (dias.includes(code) ? ' checked' : '') + '> ' + label + '</label>').join('')
    + '</div></div>'
    + '<div class="field"><label for="ag-pasta">Pasta de destino</label>'
    + '<div class="tip">Onde o Excel de cada extracao agendada e salvo. Pasta padrao criada automaticamente; '
    + 'pode trocar por qualquer pasta que o Windows deixe gravar.</div>'
    + '<div class="ag-pasta-row"><input type="text" id="ag-pasta" autocomplete="off" value="'
    + googleEsc(s ? s.pasta_destino : pastaSugerida) + '">'
    + '<button class="btn btn-ghost" type="button" id="ag-btn-pasta" onclick="agendamentoEscolherPasta()" hidden>'
    + 'Escolher pasta</button></div></div>'
    + '<div class="btn-row ag-botoes">'
    + '<button class="btn btn-primary" type="button" id="ag-salvar" onclick="agendamentoSalvar()">'
    + (s ? 'Salvar alteracoes' : 'Ativar agendamento') + '</button>'
    + (s ? googleBotao('btn-ghost', 'Cancelar edicao', 'agendamentoCancelarEdicao()') : '')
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
  if (!confirm('Cancelar este agendamento? A tarefa e removida do Agendador de Tarefas do Windows.')) return;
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

async function agendamentoTestar() {
  agendamentoMsg('Disparando...');
  const ans = await api('POST', agRota(agClienteId(), '/testar'));
  if (ans.ok) agendamentoMsg('Disparado. Confira em Agendamentos em alguns segundos.');
  else agendamentoMsg(ans.error || 'Erro', true);
  agendamentoAtualizarListaELog();
}

async function agendamentoVerificar() {
  const out = $('ag-verificar-out');
  out.style.color = '';
  out.textContent = 'Consultando o Agendador de Tarefas do Windows...';
  const ans = await api('GET', agRota(agClienteId(), '/verificar'));
  const real = ans.real && typeof ans.real === 'object' ? ans.real : null;
  if (!real) {
    out.style.color = AG_VERMELHO;
    out.textContent = AG_NAO_ENCONTRADA;
    return;
  }
  out.innerHTML = 'Segundo o Windows: proxima execucao <b>' + googleEsc(real.proxima_execucao_windows)
    + '</b>, status <b>' + googleEsc(real.status_windows) + '</b>.';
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
      + '<div class="client-name">' + googleEsc(s.cliente_nome) + '</div>'
      + '<div class="client-account">' + googleEsc(agendamentoResumoTexto(s) + ' | Proxima: ' + agProxima(s))
      + '</div></div><div class="client-actions">'
      + googleBotao('btn-ghost btn-sm', 'Testar', 'agendamentoTestarPagina(' + cid + ')')
      + googleBotao('btn-ghost btn-sm', 'Verificar', 'agendamentoVerificarPagina(' + cid + ', this)')
      + googleBotao('btn-red btn-sm', 'Cancelar', 'agendamentoCancelarPagina(' + cid + ')')
      + '</div></div>';
  }).join('') : '<div class="empty-msg">Nenhum cliente com agendamento ativo ainda. Escolha um cliente acima pra configurar.</div>';
  const execs = Array.isArray(runs) ? runs : [];
  $('ag-page-log').innerHTML = execs.length ? execs.map((r) => '<div class="ag-run"><b>'
    + googleEsc(r.cliente_nome) + '</b> - ' + googleEsc(agendamentoFormatarDataHora(r.executado_em)) + ' - '
    + '<span style="color: ' + (r.status === 'ok' ? 'var(--green)' : AG_VERMELHO) + '">' + googleEsc(r.status)
    + '</span> - ' + googleEsc(r.mensagem) + '</div>').join('')
    : '<div class="empty-msg">Nenhuma execucao registrada ainda.</div>';
}

function agMostraCliente(cid) { return agClienteId() === String(cid); }

async function agendamentoTestarPagina(cid) {
  const ans = await api('POST', agRota(cid, '/testar'));
  alert(ans.ok ? 'Disparado. Confira "Ultimas execucoes" em alguns segundos.' : ans.error || 'Erro');
  if (agMostraCliente(cid)) agendamentoRenderBox();
  agendamentoAtualizarListaELog();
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
  alert(real
    ? 'Segundo o Windows: proxima execucao ' + real.proxima_execucao_windows + ', status ' + real.status_windows
    : 'Tarefa nao encontrada no Windows (edite e salve de novo pra recriar).');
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
