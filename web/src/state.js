// The one source of the main window's initial state. Imports nothing but the
// window flag, so the derived values can be exercised without a page.
import { IS_APP_WINDOW } from './util.js';

function initialFrameWidth() {
  if (typeof window === 'undefined') return 1360;
  if (IS_APP_WINDOW) return window.innerWidth;
  return Math.min(1280, Math.max(420, window.innerWidth - 48));
}

const DAY = 86400000;
const now = Date.now();

// Rows shown only when the page is opened in a plain browser.
function demoJobs() {
  const line = (speakerIdx, time, start, text) => ({ speakerIdx, time, start, end: start + 4, text });
  return [
    {
      id: 'demo-1', baseKey: 'demo-1', file: '/home/demo/Видео/Планёрка.mp4', name: 'Планёрка.mp4', kind: 'file', mode: 'transcribe',
      status: 'done', progress: 100, stage: 'labeled', model: 'Parakeet v3', lang: 'Автоопределение',
      speakers: [{ name: 'Анна', color: '#ff8a75' }, { name: 'Иван', color: '#63c9f5' }], speakerCount: 2, numSpeakers: 0,
      transcript: [line(0, '00:00', 0, 'Доброе утро, начнём с планов на неделю.'), line(1, '00:05', 5, 'Да, у меня два пункта по выпуску.')],
      visibleCount: 2, recognitionQuality: 'balanced', viewMode: 'solid', playing: false, playhead: 0,
      createdAt: now - 3600000, updatedAt: now - 3500000, audioDuration: '12:40', durationSec: 760, histTs: Math.floor((now - 3600000) / 1000),
    },
    {
      id: 'demo-2', baseKey: 'demo-2', file: '/home/demo/Видео/Интервью.mov', name: 'Интервью.mov', kind: 'file', mode: 'both',
      status: 'processing', progress: 42, backendStage: 'asr', stageLabel: 'Распознаём речь…', stage: null, transcript: null,
      visibleCount: 0, speakers: [], speakerCount: 0, model: 'Parakeet v3', lang: 'Русский', recognitionQuality: 'balanced',
      viewMode: 'solid', playing: false, playhead: 0, createdAt: now - 600000, updatedAt: null, compressPct: 0, compressDone: false,
    },
    {
      id: 'demo-3', baseKey: 'demo-3', file: '/home/demo/Аудио/Лекция.mp3', name: 'Лекция.mp3', kind: 'file', mode: 'transcribe',
      status: 'queued', progress: 0, stage: null, transcript: null, visibleCount: 0, speakers: [], speakerCount: 0,
      model: 'Parakeet v3', lang: 'Автоопределение', recognitionQuality: 'balanced', viewMode: 'solid', playing: false, playhead: 0,
      createdAt: now - 300000, updatedAt: null,
    },
    {
      id: 'demo-4', baseKey: 'demo-4', file: '', name: 'Созвон в Zoom', kind: 'call', callApp: 'Zoom', callExe: 'zoom.exe', mode: 'transcribe',
      status: 'done', progress: 100, stage: 'labeled', speakers: [{ name: 'Вы', color: '#ff8a75' }, { name: 'Собеседник', color: '#63c9f5' }],
      speakerCount: 2, transcript: [line(0, '00:01', 1, 'Слышно меня?'), line(1, '00:03', 3, 'Да, отлично.')], visibleCount: 2,
      model: 'Parakeet v3', lang: 'Русский', recognitionQuality: 'balanced', viewMode: 'solid', playing: false, playhead: 0,
      createdAt: now - DAY, updatedAt: now - DAY, audioDuration: '34:10', durationSec: 2050,
    },
    {
      id: 'demo-5', baseKey: 'demo-5', kind: 'dictation', name: 'Заметки', defaultName: 'Заметки', dictationText: 'Купить молоко и позвонить бухгалтеру.',
      targetApp: 'Заметки', targetExe: '', words: 6, wpm: 110, inserted: true, file: '', mode: 'transcribe', status: 'done', progress: 100,
      speakers: [], transcript: null, createdAt: now - 2 * DAY, updatedAt: now - 2 * DAY, audioDuration: '0:04',
    },
  ];
}

export const INITIAL_STATE = {
  // icon picker
  lucide: null, lucideNames: [], iconPickerOpen: false, iconQuery: '', iconShown: 240,
  // AI odds and ends
  aiLastCloud: '', aiPromptErrors: {},
  // home input
  linkText: '', transcribeOn: true, compressOn: false, qualityMode: '720', langMode: 'auto', modelMode: 'parakeet', sent: false,
  // pop-ups and hover
  openPop: null, anchorPop: null, hoverNav: null, hoverBtn: null, panelGlowOn: false, segPillLeft: 0, segPillWidth: 0,
  // navigation
  screen: 'home', settingsPage: 'general', jobBackTo: 'home', settingsBackTo: null, followTail: true,
  // general settings
  settingsLang: 'auto', settingsLangOpen: false, autostart: false, autostartMinimized: true, explorerMenu: false,
  // platform
  platform: { os: 'windows', calls: true, contextMenu: true, dictation: true, gpuChoice: true, needsPermissionHints: false },
  // output
  destMode: 'near', destFolder: '',
  // screen recording and mixer
  recInfo: null, recInfoError: '', mixerMic: 100, mixerSys: 100, sysLevel: 0, recCameras: null, recCamOpen: false,
  // naming
  namingTemplate: '{date} · {name}', deleteSourceAfterSuccess: false,
  // updates
  autoInstall: true, updateStatus: '', updateStage: 'idle', appVersion: '', updateNotes: '',
  // player
  videoSrc: '', videoFrames: null, videoPlaybackFallback: false, videoPictureMissing: false, videoSize: null, videoDragPos: null,
  // video editor, its defaults and the filter chain dialogs
  vEd: { key: null, status: 'idle', project: null, layers: null }, videoDefaults: null, defTest: null,
  fltEd: null, fltDef: null, fltClip: null, vstList: null,
  // drop
  dragOver: false,
  // browser models
  modelInstalled: { parakeet: false, whisper: false, 'whisper-large': false }, modelDownloading: null, modelDownloadProgress: 0, componentsStatus: null,
  // permissions
  permissions: [], permissionsAsked: {}, permissionsFor: null,
  // components
  componentError: '', toolDownload: null, device: 'auto',
  // compression
  codec: 'h265', qualityDef: '720', nvenc: true, suffixTemplate: '_compressed',
  // folder watch
  watchOn: false, watchFolder: '', watchAction: 'transcribe',
  // integrations
  obsidianOn: false, obsidianPath: '', notionOn: false, notionSecret: '', notionUrl: '',
  // speakers
  diarizeOn: true, savedOn: true, clusterThreshold: 70, voiceThreshold: 90, numSpeakers: 0, telemetry: true,
  // dictation
  dictationOn: false, dictationLiveInsert: false, dictationCommands: true, dictationClipboard: true, dictationMode: 'hybrid',
  dictationHotkey: 'ctrl+shift+space', dictationCapture: null, dictationFailures: {}, dictationModel: '', dictationDevice: '', dictationModelReady: true,
  // hot keys
  hotkeyBindings: { capture: 'shift+PrintScreen' }, hotkeyDefaults: { dictate: 'ctrl+shift+space', capture: 'shift+PrintScreen' },
  // history menu
  historyMenuFor: null,
  // calls
  callsOn: false, callsTrigger: 'ask', callsVideoRules: true, callsVideo: false, onbCallRule: '', callsCleanMic: true, callsKnownApps: [],
  callsRecording: false, callsApp: '', callsElapsed: 0, callsNote: '', callsDetected: false, callsIndicator: 'float', callsMicProcesses: [],
  callsPickerOpen: false, callsPickerTab: 'mic',
  // storage page
  storage: null, storageAt: 0, storageKnown: [], storageOff: [], storageScanning: false, storageBusy: '',
  // transcript gestures
  speakerDrag: null, flashLineIdx: null,
  // app icons
  appIcons: {},
  // hover hints
  hoverCluster: false, hoverVoice: false,
  // overlays
  navDropdownOpen: false, patchnotesOpen: false, patchnotesTab: 'news',
  // history screen
  openBatches: {}, historySearch: '', historySearchShown: '', historySearchFound: null, historyDeleting: {}, historyFilterTranscribe: false, historyFilterCompress: false, historyKind: 'all', historyOpenId: null,
  // frame
  frameWidth: initialFrameWidth(), frameHeight: null, jobSidebarOpen: false, fullscreen: false,
  // votes and modals
  planVotes: {}, planVoted: {}, confirm: null, speakerEditName: null, speakerEditValue: '',
  // bug report
  bugOpen: false, bugText: '', bugScreenCount: 0, bugScreenPaths: [], bugScreenSrcs: [], bugLogsOn: true,
  // toasts
  toasts: [],
  // native lists
  backendModels: [], savedSpeakers: [], savedSpeakersError: '',
  // people screen
  speakerSort: 'count', speakerSortDesc: true,
  // AI run
  ai: null, aiRunning: false, aiKind: '', aiKey: '', aiPhase: '', aiPct: 0, aiNote: '', aiError: '', aiErrorAsked: '', aiSteps: [], aiPlan: '',
  aiStartedAt: 0, aiRequest: '', aiThoughtOpen: true, aiLastRun: null, aiLastRunOpen: false, aiFit: null, chatMicOn: false, aiPanelModelsOpen: false,
  // AI model lists
  aiModels: [], aiModelsFor: '', aiModelsLoading: false, aiModelFilter: '', ollamaCatalog: null, ollamaPull: null, ollamaBusy: '',
  // settings search
  settingsQuery: '',
  // AI settings drafts
  aiKeyDraft: '', aiKeyShown: false, aiBaseDraft: null, aiOllamaDraft: null, aiTesting: false, aiTestResult: '', aiPromptEditId: null,
  aiPromptDraft: null, aiChatInput: '', aiCloudProvider: '', aiLocalProvider: '', aiSvcDraft: null, aiSvcPop: false, aiOllamaAddrOpen: false,
  // summary options
  aiOptTimestamps: true, aiOptSpeakers: true, aiOptAutostart: false, aiPromptPick: '', aiOwnSummary: '',
  // webhook
  webhookOn: false, webhookUrl: '', webhookUrlSaved: false, webhookTesting: false, webhookTestResult: '',
  // first-run wizard
  onboarding: null, onboardingOpen: false, onbStep: 'features', onbFeatures: { dict: false, calls: false, ai: true },
  onbMicLevel: 0, onbMicHeard: false, onbMicError: '', onbMicDevices: null, onbMicListError: '', onbMicPicked: '', micMonitorSince: 0, micLastHeard: 0,
  onbPermsRestarted: false, onbPermsSkipped: false, onbModel: '', onbAiChoice: '', onbAsrPop: false, onbDlStarted: false,
  onbCallAppsPop: false, onbAiWhere: '', onbModelPop: false, onbModelQuery: '', onbMicPop: false, onbLocalPop: false,
  onbCloudModelPop: false, onbHw: null, onbDlParts: {},
  // AI setup window
  aiSetupOpen: false, aiSetupStep: 'where', aiSetupWhere: '',
  // benchmark
  bench: null, benchRows: [], benchRunning: false, benchNow: '', benchIndex: 0, benchTotal: 0, benchError: '', benchPick: [],
  // history size; while the native side reads a long history's files anew, how far it has come ({ read, files })
  // historyAnswered: the archive has answered its first page, so an empty list means an empty history
  historyTotal: 0, historyUnreadable: 0, historyIndexing: null, historyAnswered: false,
  // job list
  jobs: demoJobs(),
  // selection
  activeJobId: null, selectedLineIdx: null,
};

// A fresh copy for a new component: nested records are not shared between pages.
export function initialState() {
  return JSON.parse(JSON.stringify(INITIAL_STATE));
}
