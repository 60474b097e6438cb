'use strict';
// The Google box of the client form: linking a Google account in the default browser, tying
// the client being edited to one GA4 property and one Search Console site (two searchable
// pickers), unlinking, reconnecting and disconnecting. `PAGINA.google` itself lives in app.js,
// which the stock-out screen shares.

// The picker's state between drawings: whether it is open and for which account.
const GSEL = { escolhendo: false, contaId: null };
// Searchable pickers by element id: {opcoes, visiveis (option indexes), ativo (position among
// the visible ones), aberto}.
const GCOMBO = {};
const GCOMBO_MAX = 300;

const G_POLL_MS = 1500;
const G_POLL_LIMITE_MS = 600000;

// Canonical decomposition without the combining marks, in lower case: "São" and "sao" match.
function gNorm(text) {
  return String(text ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

// The box's state: every drawing takes a new number (`desenho`); an answer that arrives after a
// newer drawing started is dropped, so a slow request never paints over the client opened since.
// `poll` is the timer of a connection being waited for.
const GBOX = { desenho: 0, poll: null };

function googleClienteId() {
  const id = parseInt($('edit-idx').value, 10);
  return Number.isNaN(id) ? -1 : id;
}

async function googleCarregarStatus() {
  const ans = await api('GET', '/api/google/status');
  PAGINA.google = !ans.error && ans.disponivel === true
    ? { ...ans, contas: Array.isArray(ans.contas) ? ans.contas : [] }
    : { disponivel: false, contas: [] };
}

// The client screen calls this when a client is opened, the form is cleared or saved.
function googleResetEscolha() {
  GSEL.escolhendo = false;
}

function googleMsg(html, erro) {
  const line = $('google-msg');
  if (!line) return;
  setStatus(line, '', erro ? 'aviso' : '');
  line.innerHTML = html; // the page's own markup: a line break, a link to copy
}

function googleBody(html) { $('google-box-body').innerHTML = html; }

// A button of the given classes besides "btn" that runs the page action `action` (see
// `ACTIONS` in app.js) with `arg`, when given. The schedule view draws its buttons with it too.
function googleBotao(kind, text, action, arg) {
  return '<button class="btn ' + kind + '" type="button" data-action="' + esc(action) + '"'
    + (arg === undefined ? '' : ' data-arg="' + esc(arg) + '"') + '>' + esc(text) + '</button>';
}

// The Google box's buttons, by the action name they carry.
const GOOGLE_ACTIONS = {
  googleConectar: () => googleConectar(),
  googleEscolher: (el) => googleEscolher(Number(el.dataset.arg)),
  googleEscolherConta: () => googleEscolher(Number($('g-conta').value)),
  googleDesvincular: () => googleDesvincular(),
  googleRenderBox: () => googleRenderBox(),
  googleSalvar: () => googleSalvar(),
  googleCancelarEscolha: () => {
    googleResetEscolha();
    googleRenderBox();
  },
  googleDesconectarConta: (el) => googleDesconectarConta(Number(el.dataset.arg)),
  selecionarTexto: (el) => el.select(),
};

const G_LINHA_MSG = '<div class="status-text" id="google-msg" style="margin-top: 8px"></div>';

const G_AVISO = '<div class="g-aviso">Ao conectar, o Morvelta abre o navegador para voce autorizar o acesso '
  + '<b>somente leitura</b> ao Google Analytics e ao Search Console (e ao e-mail da conta, so para '
  + 'identificar qual conta esta conectada). Os dados sao lidos direto do Google para este computador, '
  + 'apenas para montar os relatorios; nada e enviado a servidores da Morvelta. Voce pode revogar o '
  + 'acesso quando quiser (botao Desconectar, ou em https://myaccount.google.com/permissions).</div>';

async function googleRenderBox() {
  const desenho = ++GBOX.desenho;
  await googleCarregarStatus();
  if (desenho !== GBOX.desenho) return;
  const box = $('google-box');
  if (!PAGINA.google.disponivel) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const id = googleClienteId();
  if (id < 0) {
    googleBody('<div class="g-nota">Salve o cliente e clique em Editar para vincular uma conta Google '
      + '(Analytics + Search Console).</div>');
    return;
  }
  if (GSEL.escolhendo && GSEL.contaId !== null) {
    await googleEscolher(GSEL.contaId);
    return;
  }
  const ans = await api('GET', '/api/clients/' + id + '/google');
  if (desenho !== GBOX.desenho) return;
  const v = !ans.error && ans.vinculo ? ans.vinculo : null;
  let html = '';
  if (v) {
    const expirada = v.status !== 'ok';
    html += '<div class="g-vinculo">Conta: <b>' + esc(v.email) + '</b>'
      + (expirada ? ' <span class="g-expirada">(conexao expirada)</span>' : '')
      + '<br>GA4: ' + (v.ga4_property_id ? esc(v.ga4_nome || v.ga4_property_id) : '<i>nenhuma</i>')
      + '<br>Search Console: ' + (v.gsc_site_url ? esc(v.gsc_site_url) : '<i>nenhum</i>')
      + '</div><div class="btn-row g-botoes">'
      + (expirada ? googleBotao('btn-primary', 'Reconectar', 'googleConectar') : '')
      + googleBotao('btn-ghost', 'Alterar', 'googleEscolher', Number(v.conta_id))
      + googleBotao('btn-red', 'Desvincular', 'googleDesvincular')
      + '</div>';
  } else {
    html += G_AVISO;
    const contas = PAGINA.google.contas;
    if (contas.length) {
      html += '<div class="field"><label for="g-conta">Usar uma conta Google ja conectada</label>'
        + '<div class="g-conta-row"><select id="g-conta">'
        + contas.map((c) => '<option value="' + esc(c.id) + '">' + esc(c.email)
          + (c.status !== 'ok' ? ' (expirada)' : '') + '</option>').join('')
        + '</select>'
        + googleBotao('btn-ghost', 'Escolher propriedades', 'googleEscolherConta')
        + '</div></div>';
    }
    html += '<div class="btn-row g-botoes">'
      + googleBotao('btn-primary', contas.length ? 'Conectar outra conta Google' : 'Conectar conta Google',
        'googleConectar')
      + '</div>';
  }
  googleBody(html + G_LINHA_MSG);
  if (ans.error) googleMsg(esc(ans.error), true);
}

function googlePararPoll() {
  if (GBOX.poll) clearInterval(GBOX.poll);
  GBOX.poll = null;
}

async function googleConectar() {
  googleMsg('Abrindo o navegador para voce autorizar o acesso...');
  const ans = await api('POST', '/api/google/connect');
  if (ans.falhou) {
    googleMsg('Erro ao iniciar a conexao.', true);
    return;
  }
  if (ans.error) {
    googleMsg(esc(ans.error), true);
    return;
  }
  let html = 'Autorize o acesso na aba do navegador que abriu e volte aqui.';
  if (ans.aberto === false) {
    html += '<br>O navegador nao abriu sozinho: copie este link e abra manualmente:<br>'
      + '<input type="text" id="g-url" class="g-url" readonly value="' + esc(ans.url)
      + '" data-action="selecionarTexto">';
  }
  googleMsg(html);
  googlePararPoll();
  const inicio = Date.now();
  const state = String(ans.state ?? '');
  let fim = false;
  const parar = () => {
    fim = true;
    if (GBOX.poll === timer) googlePararPoll();
  };
  const tick = async () => {
    const s = await api('GET', '/api/google/connect/' + encodeURIComponent(state));
    if (fim) return;
    if (s.status === 'ok') {
      parar();
      await googleCarregarStatus();
      if (googleClienteId() >= 0) googleEscolher(Number(s.conta_id));
      else googleRenderBox();
    } else if (s.status === 'erro' || s.status === 'expirado') {
      parar();
      googleMsg(esc(s.mensagem || 'Nao foi possivel conectar.'), true);
    } else if (Date.now() - inicio > G_POLL_LIMITE_MS) {
      parar();
      googleMsg('Tempo esgotado. Tente conectar de novo.', true);
    }
  };
  const timer = setInterval(tick, G_POLL_MS);
  GBOX.poll = timer;
}

// The picker's option for a GA4 property and for a Search Console site.
function gOpcaoPropriedade(p) {
  const id = String(p.id ?? '');
  const nome = p.nome || id;
  return { valor: id, nome, sub: 'ID ' + id + (p.conta ? ' · ' + p.conta : ''), rotulo: nome + ' (' + id + ')' };
}

function gOpcaoSite(s) {
  const site = String(s.site_url ?? '');
  return {
    valor: site,
    nome: site,
    sub: site.startsWith('sc-domain:') ? 'Propriedade de domínio' : 'Prefixo de URL',
    rotulo: site,
  };
}

function gErroLista(text) {
  return text ? '<div class="g-erro-lista">' + esc(text) + '</div>' : '';
}

async function googleEscolher(contaId) {
  const desenho = ++GBOX.desenho;
  GSEL.escolhendo = true;
  GSEL.contaId = contaId;
  googleBody('<div class="g-carregando">Carregando propriedades do Google...</div>');
  const ans = await api('GET', '/api/google/contas/' + encodeURIComponent(contaId) + '/opcoes');
  if (desenho !== GBOX.desenho) return;
  const erro = ans.falhou ? 'Erro ao consultar o Google.' : ans.error;
  if (erro) {
    GSEL.escolhendo = false;
    googleBody('<div class="g-erro">' + esc(erro) + '</div><div class="btn-row g-botoes">'
      + googleBotao('btn-ghost', 'Voltar', 'googleRenderBox') + '</div>');
    return;
  }
  const id = googleClienteId();
  const link = await api('GET', '/api/clients/' + id + '/google');
  if (desenho !== GBOX.desenho) return;
  const erros = ans.erros && typeof ans.erros === 'object' ? ans.erros : {};
  const ga4 = (Array.isArray(ans.ga4) ? ans.ga4 : []).map(gOpcaoPropriedade);
  const gsc = (Array.isArray(ans.gsc) ? ans.gsc : []).map(gOpcaoSite);
  googleBody('<div class="g-nota">Escolha a propriedade e o site desta loja (pode deixar um deles em branco).</div>'
    + '<div class="field"><label for="g-ga4-q">Propriedade do Google Analytics (GA4)</label>'
    + gComboHtml('g-ga4', 'Nenhuma', ga4, 'Nenhuma (digite para buscar por nome, ID ou conta)')
    + gErroLista(erros.ga4) + '</div>'
    + '<div class="field"><label for="g-gsc-q">Site do Search Console</label>'
    + gComboHtml('g-gsc', 'Nenhum', gsc, 'Nenhum (digite para buscar pelo site)')
    + gErroLista(erros.gsc) + '</div>'
    + '<div class="btn-row g-botoes">'
    + googleBotao('btn-primary', 'Salvar vinculo', 'googleSalvar')
    + googleBotao('btn-ghost', 'Cancelar', 'googleCancelarEscolha')
    + googleBotao('btn-red', 'Desconectar esta conta Google', 'googleDesconectarConta', Number(contaId))
    + '</div>' + G_LINHA_MSG);
  gComboLigar('g-ga4');
  gComboLigar('g-gsc');
  const v = !link.error && link.vinculo ? link.vinculo : null;
  if (v && Number(v.conta_id) === Number(contaId)) {
    gComboDefinir('g-ga4', String(v.ga4_property_id ?? ''));
    gComboDefinir('g-gsc', String(v.gsc_site_url ?? ''));
  }
}

async function googleSalvar() {
  const id = googleClienteId();
  const escolhida = gComboEscolhida('g-ga4');
  const body = {
    conta_id: GSEL.contaId,
    ga4_property_id: $('g-ga4').value,
    ga4_nome: escolhida && !escolhida.vazio ? escolhida.nome : '',
    gsc_site_url: $('g-gsc').value,
  };
  const ans = await api('PUT', '/api/clients/' + id + '/google', body);
  if (ans.error) {
    alert(ans.error);
    return;
  }
  GSEL.escolhendo = false;
  googleRenderBox();
}

async function googleDesvincular() {
  if (!confirm('Desvincular a conta Google deste cliente? A conta continua conectada e pode ser usada em outros clientes.')) {
    return;
  }
  await api('DELETE', '/api/clients/' + googleClienteId() + '/google');
  googleRenderBox();
}

async function googleDesconectarConta(contaId) {
  if (!confirm('Desconectar esta conta Google? O acesso e revogado e TODOS os clientes vinculados a ela perdem o vinculo.')) {
    return;
  }
  await api('POST', '/api/google/contas/' + encodeURIComponent(contaId) + '/desconectar');
  GSEL.escolhendo = false;
  googleRenderBox();
}

// ---------------------------------------------------------------- searchable picker

// Builds a picker that stands where a drop-down list would: the hidden field keeps the list's
// id, so the chosen value is read from `$(id).value`. `opcoes` are {valor, nome, sub, rotulo}.
function gComboHtml(id, nomeVazio, opcoes, placeholder) {
  const lista = [{ valor: '', nome: nomeVazio, sub: '', rotulo: nomeVazio, vazio: true }]
    .concat(opcoes.map((o) => ({ ...o, vazio: false })));
  for (const o of lista) o.busca = gNorm([o.nome, o.sub, o.valor].join(' '));
  GCOMBO[id] = { opcoes: lista, visiveis: [], ativo: -1 };
  const e = esc(id);
  return '<div class="gcombo" id="' + e + '-wrap">'
    + '<input type="hidden" id="' + e + '" value="">'
    + '<input type="text" id="' + e + '-q" autocomplete="off" spellcheck="false" placeholder="'
    + esc(placeholder) + '" value="' + esc(nomeVazio) + '">'
    + '<div class="gcombo-list" id="' + e + '-list"></div></div>';
}

function gComboIndiceEscolhido(id) {
  const valor = $(id).value;
  const i = GCOMBO[id].opcoes.findIndex((o) => o.valor === valor);
  return i < 0 ? 0 : i;
}

function gComboEscolhida(id) {
  return GCOMBO[id] ? GCOMBO[id].opcoes[gComboIndiceEscolhido(id)] : null;
}

// What the text field shows for the chosen option: its label, nothing for the empty option.
function gComboTexto(o) { return o.vazio ? '' : o.rotulo; }

function gComboDefinir(id, valor) {
  const c = GCOMBO[id];
  const i = Math.max(0, c.opcoes.findIndex((o) => o.valor === valor));
  $(id).value = c.opcoes[i].valor;
  $(id + '-q').value = gComboTexto(c.opcoes[i]);
}

function gComboLigar(id) {
  const q = $(id + '-q');
  const list = $(id + '-list');
  gComboDefinir(id, '');
  q.addEventListener('focus', () => {
    q.select();
    gComboRender(id, '');
  });
  q.addEventListener('input', () => gComboRender(id, q.value));
  q.addEventListener('blur', () => gComboFechar(id));
  q.addEventListener('keydown', (ev) => gComboTecla(id, ev));
  list.addEventListener('mousedown', (ev) => {
    ev.preventDefault();
    const it = ev.target.closest('.gcombo-it');
    if (it) gComboEscolher(id, Number(it.dataset.i));
  });
}

function gComboAberto(id) { return $(id + '-wrap').classList.contains('aberto'); }

function gComboRender(id, text) {
  const c = GCOMBO[id];
  const termo = gNorm(text).trim();
  c.visiveis = [];
  c.opcoes.forEach((o, i) => {
    if (!termo || (!o.vazio && o.busca.includes(termo))) c.visiveis.push(i);
  });
  const desenhados = c.visiveis.slice(0, GCOMBO_MAX);
  const sel = gComboIndiceEscolhido(id);
  const escolhido = desenhados.indexOf(sel);
  if (!desenhados.length) c.ativo = -1;
  else c.ativo = termo || escolhido < 0 ? 0 : escolhido;
  let html;
  if (!desenhados.length) {
    html = '<div class="gcombo-info">Nenhum resultado para "' + esc(String(text).trim()) + '"</div>';
  } else {
    html = desenhados.map((i, pos) => {
      const o = c.opcoes[i];
      const nome = o.vazio ? '<i>' + esc(o.nome) + '</i>' : esc(o.nome);
      return '<div class="gcombo-it' + (pos === c.ativo ? ' ativo' : '') + (i === sel ? ' sel' : '')
        + '" data-i="' + i + '">' + nome + (o.sub ? '<span class="s">' + esc(o.sub) + '</span>' : '')
        + '</div>';
    }).join('');
    if (c.visiveis.length > GCOMBO_MAX) {
      html += '<div class="gcombo-info">Mostrando ' + GCOMBO_MAX + ' de ' + c.visiveis.length
        + '. Digite mais para refinar.</div>';
    }
  }
  $(id + '-list').innerHTML = html;
  $(id + '-wrap').classList.add('aberto');
  gComboMostrarAtivo(id);
}

function gComboMostrarAtivo(id) {
  const itens = $(id + '-list').querySelectorAll('.gcombo-it');
  itens.forEach((it, pos) => it.classList.toggle('ativo', pos === GCOMBO[id].ativo));
  const ativo = itens[GCOMBO[id].ativo];
  if (ativo) ativo.scrollIntoView({ block: 'nearest' });
}

function gComboMover(id, step) {
  const c = GCOMBO[id];
  const n = Math.min(c.visiveis.length, GCOMBO_MAX);
  if (!n) return;
  c.ativo = (((c.ativo + step) % n) + n) % n;
  gComboMostrarAtivo(id);
}

function gComboEscolher(id, index) {
  const o = GCOMBO[id].opcoes[index];
  if (!o) return;
  $(id).value = o.valor;
  const q = $(id + '-q');
  // Losing the focus closes the list; without the focus there is nothing to lose.
  if (document.activeElement === q) q.blur();
  else gComboFechar(id);
}

function gComboFechar(id) {
  $(id + '-wrap').classList.remove('aberto');
  $(id + '-q').value = gComboTexto(gComboEscolhida(id));
}

function gComboTecla(id, ev) {
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    if (!gComboAberto(id)) gComboRender(id, '');
    else gComboMover(id, ev.key === 'ArrowDown' ? 1 : -1);
  } else if (ev.key === 'Enter') {
    ev.preventDefault();
    const c = GCOMBO[id];
    if (gComboAberto(id) && c.ativo >= 0) gComboEscolher(id, c.visiveis[c.ativo]);
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    gComboFechar(id);
  }
}
