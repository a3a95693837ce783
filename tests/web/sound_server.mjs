// A private sound server for the page tests, as tests/support/sound_server
// makes it for the native ones: a null sink as the default output, a
// microphone remapped from a second null sink (what is played there is what the
// microphone hears), and players copied under a program's name.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import { endProcess } from './processes.mjs';

// The name of the program's preview sound outputs.
export const PREVIEW_STREAM = 'Предпросмотр';
export const OUTPUT = 'velmora_test_out';
export const MIC = 'velmora_test_mic';
export const MIC_FEED = 'velmora_test_mic_in';
const RATE = 48000;
// The server's own devices, as pactl commands (PulseAudio's start script holds them as lines).
const DEVICES = [
  ['load-module', 'module-null-sink', `sink_name=${OUTPUT}`, `rate=${RATE}`, 'channels=1'],
  ['load-module', 'module-null-sink', `sink_name=${MIC_FEED}`, `rate=${RATE}`],
  ['load-module', 'module-remap-source', `source_name=${MIC}`, `master=${MIC_FEED}.monitor`],
  ['set-default-sink', OUTPUT],
  ['set-default-source', MIC],
];

export class SoundServer {
  // `root` is a private folder of the test; `configHome` the XDG_CONFIG_HOME the server reads.
  // PipeWire's pulse server runs instead of PulseAudio when VELMORA_TEST_SOUND_SERVER is "pipewire".
  static async start(root, configHome) {
    const s = new SoundServer();
    s.dir = path.join(root, 'pulse');
    mkdirSync(s.dir, { recursive: true });
    s.players = [];
    s.daemons = [];
    if (process.env.VELMORA_TEST_SOUND_SERVER === 'pipewire') return s.startPipeWire(root);
    s.socket = path.join(s.dir, 'native');
    writeFileSync(path.join(s.dir, 'server.pa'), [
      ...DEVICES.map((d) => d.join(' ')),
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${s.socket}`,
      '',
    ].join('\n'));
    // One rate for everything: a null sink that switches rate leaves its monitor silent.
    mkdirSync(path.join(configHome, 'pulse'), { recursive: true });
    writeFileSync(path.join(configHome, 'pulse', 'daemon.conf'), `default-sample-rate = ${RATE}\nalternate-sample-rate = ${RATE}\n`);
    s.env = { PULSE_SERVER: 'unix:' + s.socket };
    s.server = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '-F', path.join(s.dir, 'server.pa')],
      { stdio: 'ignore', env: { ...process.env, XDG_CONFIG_HOME: configHome, HOME: root } });
    if (await s.until(() => s.answers())) return s;
    await s.stop();
    throw new Error('the test sound server did not start');
  }

  // As tests/support/sound_server does it: a runtime folder and a session
  // bus of its own, then the core, the session manager and the pulse server.
  async startPipeWire(root) {
    const run = path.join(root, 'pw');
    for (const sub of ['home', 'config', 'state']) mkdirSync(path.join(run, sub), { recursive: true });
    chmodSync(run, 0o700);
    const bus = 'unix:path=' + path.join(run, 'bus');
    const env = {
      ...process.env, XDG_RUNTIME_DIR: run, HOME: path.join(run, 'home'), XDG_CONFIG_HOME: path.join(run, 'config'),
      XDG_STATE_HOME: path.join(run, 'state'), DBUS_SESSION_BUS_ADDRESS: bus,
    };
    this.env = { PULSE_SERVER: 'unix:' + path.join(run, 'pulse', 'native') };
    const daemon = (exe, args, socket) => {
      this.daemons.push(spawn(exe, args, { stdio: 'ignore', env }));
      return socket ? this.until(() => existsSync(path.join(run, socket))) : true;
    };
    if (!await daemon('dbus-daemon', ['--session', `--address=${bus}`, '--nofork', '--nopidfile'], 'bus') ||
        !await daemon('pipewire', [], 'pipewire-0')) {
      await this.stop();
      throw new Error('PipeWire did not start');
    }
    daemon('wireplumber', []);
    daemon('pipewire-pulse', []);
    if (!await this.until(() => this.answers())) {
      await this.stop();
      throw new Error('the PipeWire pulse server did not start');
    }
    const pactl = (args) => execFileSync('pactl', args, { env: { ...process.env, ...this.env } }).toString();
    for (const d of DEVICES) pactl(d);
    // The session manager takes the defaults up a moment later.
    if (!await this.until(() => pactl(['info']).includes(`Default Source: ${MIC}\n`))) {
      await this.stop();
      throw new Error('the PipeWire pulse server did not take its defaults');
    }
    return this;
  }

  async until(done) {
    for (let i = 0; i < 200; i++) {
      if (done()) return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return done();
  }

  answers() {
    try {
      execFileSync('pactl', ['list', 'short', 'sinks'], { env: { ...process.env, ...this.env }, stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  }

  // The names of the streams that play to the server's outputs now.
  playing() {
    const listed = execFileSync('pactl', ['list', 'sink-inputs'], { env: { ...process.env, ...this.env } }).toString();
    return [...listed.matchAll(/media\.name = "([^"]*)"/g)].map((m) => m[1]);
  }

  // A mono WAV of a sine tone at the sinks' rate: both servers spread mono
  // over an output's channels at its level, where they mix stereo down differently.
  tone(hz, seconds, amplitude) {
    const frames = Math.round(RATE * seconds);
    const data = Buffer.alloc(frames * 2);
    for (let i = 0; i < frames; i++) {
      const v = Math.round(Math.sin((2 * Math.PI * hz * i) / RATE) * amplitude * 32767);
      data.writeInt16LE(v, i * 2);
    }
    const head = Buffer.alloc(44);
    head.write('RIFF', 0);
    head.writeUInt32LE(36 + data.length, 4);
    head.write('WAVEfmt ', 8);
    head.writeUInt32LE(16, 16);
    head.writeUInt16LE(1, 20);
    head.writeUInt16LE(1, 22);
    head.writeUInt32LE(RATE, 24);
    head.writeUInt32LE(RATE * 2, 28);
    head.writeUInt16LE(2, 32);
    head.writeUInt16LE(16, 34);
    head.write('data', 36);
    head.writeUInt32LE(data.length, 40);
    const file = path.join(this.dir, `tone-${hz}-${seconds}-${amplitude}.wav`);
    writeFileSync(file, Buffer.concat([head, data]));
    return file;
  }

  // Plays `wav` to `device` by a program called `program` (pacat copied under
  // that name); with `record` the copy records from the device instead.
  play(wav, device, program, { record = false } = {}) {
    const exe = path.join(this.dir, program);
    copyFileSync('/usr/bin/pacat', exe);
    chmodSync(exe, 0o755);
    const args = record ? ['--record', '--raw', `--device=${device}`]
      : ['--playback', '--file-format=wav', `--device=${device}`, '--latency-msec=100', wav];
    const child = spawn(exe, args, { stdio: 'ignore', env: { ...process.env, ...this.env } });
    this.players.push(child);
    return child;
  }

  // Resolves once the server has ended, so its folder can be removed.
  async stop() {
    for (const p of this.players) p.kill('SIGKILL');
    await endProcess(this.server);
    // The pulse server first, the bus last.
    for (const d of [...this.daemons].reverse()) await endProcess(d);
  }
}
