// The preview page: controls made from the parameters the plug-in reports, the picture
// rendered by the server for every change. A change is sent at once; while a render is on
// its way only the latest change waits behind it, and a picture older than the one shown is
// never drawn.
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('t') || '';
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const context = canvas.getContext('2d');
  const stage = $('stage');

  const state = {
    info: null,
    values: {},        // option -> text, as the command line takes it
    resolution: 'fit', // 'fit' or a downsampling factor
    actual: false,     // the 100 % region view
    centre: null,      // of the region, in full-resolution pixels
    mode: 'split',
    split: 0.5,
    frame: 0,
  };
  // For tests and the benchmark: what was received and when it was shown.
  const hooks = { state, shown: [], pictures: {}, errors: [], ready: null };
  window.trellionPreview = hooks;

  // Requests are numbered by the clock, so that a reloaded page (or a second one) numbers its
  // requests after those of the page before it: the server keeps the latest number it saw.
  let sequence = Date.now() * 1000;

  function url(path, extra) {
    const q = new URLSearchParams({ t: token });
    for (const [k, v] of Object.entries(extra || {})) q.set(k, v);
    return path + '?' + q.toString();
  }

  function lookQuery() { return Object.assign({}, state.values); }

  // One kind of picture: at most one request on its way, and the latest wish behind it.
  class Channel {
    constructor(name) { this.name = name; this.busy = false; this.wish = null; this.shown = 0; }
    want(query, changedAt) {
      this.wish = { query, changedAt, seq: ++sequence };
      if (!this.busy) this.pump();
    }
    async pump() {
      this.busy = true;
      while (this.wish) {
        const wish = this.wish;
        this.wish = null;
        try {
          const response = await fetch(url('api/picture', Object.assign({ seq: wish.seq }, wish.query)));
          if (response.status === 200) {
            const width = Number(response.headers.get('X-Width'));
            const height = Number(response.headers.get('X-Height'));
            const data = new Uint8ClampedArray(await response.arrayBuffer());
            if (wish.seq > this.shown && data.length === width * height * 4) {
              this.shown = wish.seq;
              received(this.name, { seq: wish.seq, width, height, data, query: wish.query, changedAt: wish.changedAt });
            }
          } else if (response.status !== 204) {
            const text = await response.text();
            status(text.trim(), true);
            hooks.errors.push(text);
          }
        } catch (e) {
          status(String(e), true);
          hooks.errors.push(String(e));
        }
      }
      this.busy = false;
    }
  }
  const channels = { after: new Channel('after'), before: new Channel('before') };

  function status(text, error) {
    const s = $('status');
    s.textContent = text;
    s.classList.toggle('error', !!error);
  }

  // The downsampling for the picture as shown: in Auto, the smallest picture that still has a
  // pixel for every pixel of the screen (full, half, third, quarter, ... as a host offers).
  function factor() {
    if (state.resolution !== 'fit') return Number(state.resolution);
    const { width, height } = state.info;
    const dpr = window.devicePixelRatio || 1;
    const shown = fitScale() * dpr;
    let f = 1;
    for (let next = 2; next <= 8; next++)
      if (Math.ceil(width / next) >= shown * width && Math.ceil(height / next) >= shown * height) f = next;
    return f;
  }
  const resolutionNames = { 1: 'full', 2: 'half', 3: 'third', 4: 'quarter' };

  function fitScale() {
    const { width, height } = state.info;
    return Math.min(stage.clientWidth / width, stage.clientHeight / height, 1);
  }

  function region() {
    const { width, height } = state.info;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.min(width, Math.floor(stage.clientWidth * dpr)));
    const h = Math.max(1, Math.min(height, Math.floor(stage.clientHeight * dpr)));
    const c = state.centre || { x: width / 2, y: height / 2 };
    const x = Math.round(Math.min(Math.max(c.x - w / 2, 0), width - w));
    const y = Math.round(Math.min(Math.max(c.y - h / 2, 0), height - h));
    return { x, y, w, h };
  }

  function viewQuery() {
    const q = { frame: state.frame };
    if (state.actual) Object.assign(q, region()); else q.res = factor();
    return q;
  }

  // What changed decides what is asked for: the look needs a new render, the view both pictures.
  function requestAfter(changedAt) {
    channels.after.want(Object.assign(viewQuery(), lookQuery()), changedAt ?? performance.now());
  }
  function requestBefore() {
    if (state.mode === 'after') return;
    channels.before.want(Object.assign(viewQuery(), { view: 'before' }), performance.now());
  }
  function requestView() { hooks.pictures.before = null; requestAfter(); requestBefore(); }

  function same(a, b) {
    return a && b && a.width === b.width && a.height === b.height &&
      JSON.stringify(viewOf(a.query)) === JSON.stringify(viewOf(b.query));
  }
  function viewOf(q) { return [q.frame, q.res, q.x, q.y, q.w, q.h]; }

  function received(name, picture) {
    hooks.pictures[name] = picture;
    draw();
    if (name !== 'after') return;
    const ms = performance.now() - picture.changedAt;
    requestAnimationFrame(() => setTimeout(() => {
      const onScreen = performance.now() - picture.changedAt;
      hooks.shown.push({ seq: picture.seq, ms: onScreen });
      if (hooks.shown.length > 1000) hooks.shown.splice(0, 500);
      const label = state.actual ? '100 %' : resolutionNames[picture.query.res] || '1/' + picture.query.res;
      status(`${picture.width} × ${picture.height} (${label}) in ${Math.round(ms)} ms`);
    }, 0));
  }

  function draw() {
    const after = hooks.pictures.after;
    const before = hooks.pictures.before;
    const base = state.mode === 'before' ? before : after;
    if (!base) return;
    if (canvas.width !== base.width || canvas.height !== base.height) {
      canvas.width = base.width;
      canvas.height = base.height;
    }
    layout();
    context.putImageData(new ImageData(base.data, base.width, base.height), 0, 0);
    if (state.mode === 'split' && after && same(after, before)) {
      const x = Math.round(state.split * before.width);
      if (x > 0) context.putImageData(new ImageData(before.data, before.width, before.height), 0, 0, 0, 0, x, before.height);
    }
    $('split').hidden = state.mode !== 'split';
    $('split').style.left = (state.split * 100) + '%';
  }

  function layout() {
    if (!state.info) return;
    const dpr = window.devicePixelRatio || 1;
    let w, h;
    if (state.actual) {
      w = canvas.width / dpr;
      h = canvas.height / dpr;
    } else {
      const s = fitScale();
      w = state.info.width * s;
      h = state.info.height * s;
    }
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
    stage.classList.toggle('actual', state.actual);
  }

  function buildControls(params) {
    const box = $('controls');
    box.textContent = '';
    for (const p of params) {
      const row = document.createElement('div');
      row.className = 'control';
      row.dataset.option = p.option;
      const label = document.createElement('label');
      label.textContent = p.name;
      label.htmlFor = 'p-' + p.option;
      label.title = p.help || '';
      row.append(label);
      const reset = document.createElement('button');
      reset.type = 'button';
      reset.className = 'reset';
      reset.title = 'Reset to ' + p.default;
      reset.textContent = '\u21ba';
      let set, after = null;
      if (p.kind === 'popup') {
        const select = document.createElement('select');
        select.id = 'p-' + p.option;
        p.choices.forEach((c, i) => {
          const option = new Option(c, c);
          option.title = choiceHelp(p, i);
          select.append(option);
        });
        select.style.gridColumn = '1 / 3';
        // The chosen value's meaning on a line of its own under the pop-up: an option's
        // tooltip does not show in every browser, nor on a touch screen.
        const line = document.createElement('div');
        line.className = 'help';
        line.id = 'h-' + p.option;
        select.setAttribute('aria-describedby', line.id);
        const explain = () => {
          const i = p.choices.indexOf(select.value);
          line.textContent = i >= 0 && choiceHelp(p, i) ? `${select.value}: ${choiceHelp(p, i)}` : '';
          select.title = [p.help, line.textContent].filter(Boolean).join('\n');
        };
        select.addEventListener('change', () => { explain(); change(p.option, select.value); });
        set = (v) => { select.value = v; explain(); };
        row.append(select);
        after = line;
      } else {
        const step = String(Math.pow(10, -Math.max(0, p.precision || 0)));
        const slider = document.createElement('input');
        slider.type = 'range';
        slider.id = 'p-' + p.option;
        slider.min = p.sliderMin; slider.max = p.sliderMax; slider.step = step;
        const number = document.createElement('input');
        number.type = 'number';
        number.min = p.min; number.max = p.max; number.step = 'any';
        number.setAttribute('aria-label', p.name);
        slider.title = number.title = p.help || '';
        slider.addEventListener('input', () => { number.value = slider.value; change(p.option, slider.value); });
        number.addEventListener('change', () => {
          const v = Number(number.value);
          if (number.value === '' || !(v >= Number(p.min) && v <= Number(p.max))) {
            number.value = state.values[p.option];
            status(`${p.name}: ${p.min} to ${p.max}`, true);
            return;
          }
          slider.value = number.value;
          change(p.option, number.value);
        });
        set = (v) => { slider.value = v; number.value = v; };
        row.append(slider, number);
      }
      reset.addEventListener('click', () => { set(p.default); change(p.option, p.default); });
      row.append(reset);
      if (after) row.append(after);
      row.set = set;
      box.append(row);
      set(p.value);
      state.values[p.option] = p.value;
      mark(p.option);
    }
  }

  function choiceHelp(p, i) { return (p.choiceHelp && p.choiceHelp[i]) || ''; }

  function mark(option) {
    const p = state.info.params.find((q) => q.option === option);
    const row = document.querySelector(`.control[data-option="${option}"]`);
    if (row) row.classList.toggle('changed', state.values[option] !== p.default);
  }

  function change(option, value) {
    const at = performance.now();
    state.values[option] = value;
    mark(option);
    requestAfter(at);
    lookChanged();
  }

  let commandTimer = 0;
  function lookChanged() {
    $('preset').href = url('api/preset', lookQuery());
    clearTimeout(commandTimer);
    commandTimer = setTimeout(updateCommand, 60);
  }

  async function updateCommand() {
    const response = await fetch(url('api/command', Object.assign({ output: $('output').value }, lookQuery())));
    if (response.ok) $('command').value = (await response.text()).trim();
  }

  async function copyCommand() {
    await updateCommand();
    const text = $('command').value;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      $('command').select();
      document.execCommand('copy');
    }
    $('copied').textContent = 'copied';
    setTimeout(() => { $('copied').textContent = ''; }, 1500);
  }

  async function renderOutput(overwrite) {
    const output = $('output').value.trim();
    const message = $('render-message');
    message.className = '';
    if (!output) { message.textContent = 'Type the path of the file to write.'; return; }
    const body = new URLSearchParams(Object.assign({ output, overwrite: overwrite ? '1' : '0' }, lookQuery()));
    const response = await fetch(url('api/output'), { method: 'POST', body });
    if (response.status === 409) {
      const text = await response.text();
      let exists = null;
      try { exists = JSON.parse(text).exists; } catch (e) { /* a render is running */ }
      if (exists && window.confirm(`${exists} exists. Replace it?`)) return renderOutput(true);
      message.textContent = exists ? 'Not replaced.' : text;
      return;
    }
    if (!response.ok) { message.className = 'failed'; message.textContent = (await response.text()).trim(); return; }
    $('progress').hidden = false;
    message.textContent = 'Rendering ' + output + ' …';
    for (;;) {
      await new Promise((r) => setTimeout(r, 150));
      const s = await (await fetch(url('api/output'))).json();
      $('progress').value = s.fraction;
      if (s.state === 'running') continue;
      message.textContent = s.message;
      message.className = s.state === 'failed' ? 'failed' : '';
      hooks.lastOutput = s;
      break;
    }
  }

  function setupSplit() {
    const handle = $('split');
    const picture = $('picture');
    let dragging = false;
    const move = (e) => {
      const r = picture.getBoundingClientRect();
      state.split = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
      draw();
    };
    handle.addEventListener('pointerdown', (e) => { dragging = true; handle.setPointerCapture(e.pointerId); e.preventDefault(); });
    handle.addEventListener('pointermove', (e) => { if (dragging) move(e); });
    handle.addEventListener('pointerup', () => { dragging = false; });
  }

  function setupPan() {
    let from = null;
    canvas.addEventListener('pointerdown', (e) => {
      if (!state.actual) {
        // A click on the fitted picture picks the place the 100 % view shows.
        const r = canvas.getBoundingClientRect();
        state.centre = { x: (e.clientX - r.left) / r.width * state.info.width, y: (e.clientY - r.top) / r.height * state.info.height };
        return;
      }
      from = { x: e.clientX, y: e.clientY, centre: Object.assign({}, state.centre || { x: state.info.width / 2, y: state.info.height / 2 }) };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!from) return;
      const dpr = window.devicePixelRatio || 1;
      state.centre = { x: from.centre.x - (e.clientX - from.x) * dpr, y: from.centre.y - (e.clientY - from.y) * dpr };
      requestView();
    });
    canvas.addEventListener('pointerup', () => { from = null; });
  }

  // A preset's look, whole, on the controls: every option it leaves out at its default.
  function applyLook(values) {
    for (const p of state.info.params) {
      const value = values[p.option];
      if (value === undefined) continue;
      document.querySelector(`.control[data-option="${p.option}"]`).set(value);
      state.values[p.option] = value;
      mark(p.option);
    }
    requestAfter();
    lookChanged();
  }

  async function loadPreset(request) {
    const message = $('preset-message');
    const response = await request;
    if (!response.ok) {
      message.className = 'error';
      message.textContent = (await response.text()).trim();
      return;
    }
    message.className = '';
    message.textContent = '';
    applyLook((await response.json()).values);
  }

  async function setupPresets() {
    const response = await fetch(url('api/presets'));
    if (response.ok) {
      for (const name of (await response.json()).presets) {
        const option = document.createElement('option');
        option.value = option.textContent = name;
        $('shipped').append(option);
      }
    }
    $('shipped').addEventListener('change', () => {
      const name = $('shipped').value;
      if (name) hooks.presetLoaded = loadPreset(fetch(url('api/preset-look', { name })));
    });
    $('preset-file').addEventListener('change', async () => {
      const file = $('preset-file').files[0];
      if (!file) return;
      const text = await file.text();
      $('preset-file').value = '';
      hooks.presetLoaded = loadPreset(fetch(url('api/preset-look', { file: file.name }), { method: 'POST', body: text }));
    });
  }

  async function start() {
    const response = await fetch(url('api/info'));
    if (!response.ok) { status((await response.text()).trim(), true); return; }
    const info = await response.json();
    state.info = info;
    document.title = 'trellion preview: ' + info.input;
    $('title').textContent = info.input + '  ' + info.width + ' × ' + info.height + (info.bits === 16 ? ', 16 bits' : '');
    buildControls(info.params);
    $('output').value = info.output;
    if (info.frames > 1) {
      $('frame-box').hidden = false;
      $('frame').max = String(info.frames - 1);
      $('frame-number').textContent = String(info.firstFrame);
      $('frame').addEventListener('input', () => {
        state.frame = Number($('frame').value);
        $('frame-number').textContent = String(info.firstFrame + state.frame);
        requestView();
      });
    }
    $('resolution').addEventListener('change', () => { state.resolution = $('resolution').value; requestView(); });
    $('actual').addEventListener('change', () => { state.actual = $('actual').checked; requestView(); });
    $('mode').addEventListener('change', () => { state.mode = $('mode').value; draw(); requestBefore(); });
    $('reset-all').addEventListener('click', () => {
      for (const p of info.params) {
        document.querySelector(`.control[data-option="${p.option}"]`).set(p.default);
        state.values[p.option] = p.default;
        mark(p.option);
      }
      requestAfter();
      lookChanged();
    });
    $('copy').addEventListener('click', copyCommand);
    $('output').addEventListener('input', lookChanged);
    $('render').addEventListener('click', () => renderOutput(false));
    setupSplit();
    setupPan();
    await setupPresets();
    let resizeTimer = 0;
    window.addEventListener('resize', () => { clearTimeout(resizeTimer); resizeTimer = setTimeout(requestView, 100); layout(); });
    lookChanged();
    requestView();
  }

  hooks.ready = start();
})();
