// The built-in AI provider catalogue, the image-generation catalogue and the quick picks the settings
// dialog offers. Names and descriptions are the providers' own product names, shown as written in every
// language.
//
// Used by other code:
//   providerCatalog, imageGenerationCatalog, providerPresets, modelRefQuickPicks,
//   catalogEntry(id), requireProviderCatalogEntry(id), CHINESE_PROVIDER_IDS, LOCAL_PROVIDER_IDS

export interface ProviderExtras {
  api?: string
  authHeader?: true
}

export interface ProviderCatalogEntry {
  id: string
  name: string
  description: string
  baseUrl: string
  baseUrlLabel: string
  baseUrlAlt?: string
  baseUrlAltLabel?: string
  models: string[]
  defaultModel: string
  imageModels?: string[]
  defaultImageModel?: string
  apiKeyRequired: boolean
  apiKeyPlaceholder: string
  extras: ProviderExtras
  docsUrl: string
  icon: string
  color: string
}

export interface ImageGenerationEntry {
  id: string
  providerId: string
  name: string
  modelRef: string
  modelLabel: string
  envKey: string
  apiKeyPlaceholder: string
  docsUrl: string
}

export type QuickPickBucket = 'cn' | 'intl'

export interface ProviderPreset {
  label: string
  bucket: QuickPickBucket
  id: string
  baseUrl: string
  modelIds: string[]
  extras: ProviderExtras
}

export interface ModelRefQuickPick {
  label: string
  ref: string
  bucket: QuickPickBucket
}

const DOCS = 'https://docs.openclaw.ai/zh-CN/providers'
const COMPLETIONS: ProviderExtras = { api: 'openai-completions' }
const MESSAGES: ProviderExtras = { api: 'anthropic-messages', authHeader: true }

/** A row of the provider table as written; `entry` adds what follows from it. */
type ProviderSource = Omit<ProviderCatalogEntry, 'defaultModel' | 'defaultImageModel' | 'apiKeyRequired' | 'extras'> & {
  apiKeyRequired?: false
  extras?: ProviderExtras
}

/** The endpoints of a provider that serves the mainland and the rest of the world apart. */
function regional(baseUrl: string, baseUrlAlt: string) {
  return { baseUrl, baseUrlLabel: '国内节点', baseUrlAlt, baseUrlAltLabel: '国际节点' }
}

function entry(source: ProviderSource): ProviderCatalogEntry {
  const image = source.imageModels?.[0]
  return {
    ...source,
    defaultModel: source.models[0] ?? '',
    apiKeyRequired: source.apiKeyRequired ?? true,
    extras: source.extras ?? COMPLETIONS,
    ...(image !== undefined ? { defaultImageModel: image } : {}),
  }
}

const PROVIDERS: readonly ProviderSource[] = [
  {
    id: 'zai', name: '智谱 AI（GLM）', description: 'GLM 系列大模型，国内直连',
    ...regional('https://open.bigmodel.cn/api/paas/v4', 'https://api.z.ai/api/paas/v4'),
    models: ['glm-5', 'glm-4.7', 'glm-4.7-flash', 'glm-4.7-flashx'],
    apiKeyPlaceholder: '粘贴智谱 API Key',
    docsUrl: `${DOCS}/glm`, icon: '🧠', color: '#3b5bdb',
  },
  {
    id: 'deepseek', name: 'DeepSeek', description: 'DeepSeek-V3 / R2 推理模型',
    baseUrl: 'https://api.deepseek.com/v1', baseUrlLabel: '官方节点',
    models: ['deepseek-chat', 'deepseek-reasoner'],
    apiKeyPlaceholder: '粘贴 DeepSeek API Key',
    docsUrl: 'https://platform.deepseek.com/api_keys', icon: '🐋', color: '#4d6bfe',
  },
  {
    id: 'minimax', name: 'MiniMax', description: 'MiniMax M2.7 旗舰 + 高速版，支持图片生成',
    ...regional('https://api.minimaxi.com/v1', 'https://api.minimax.io/v1'),
    models: ['MiniMax-M2.7', 'MiniMax-M2.7-highspeed'], imageModels: ['minimax/image-01'],
    apiKeyPlaceholder: '粘贴 MiniMax API Key',
    docsUrl: `${DOCS}/minimax`, icon: '✴️', color: '#e8590c',
  },
  {
    id: 'moonshot', name: 'Kimi（Moonshot）', description: 'Kimi K2.5 超长上下文 · 支持思考模式',
    ...regional('https://api.moonshot.cn/v1', 'https://api.moonshot.ai/v1'),
    models: ['kimi-k2.5', 'kimi-k2-turbo-preview', 'kimi-k2-thinking', 'kimi-k2-thinking-turbo'],
    apiKeyPlaceholder: '粘贴 Moonshot API Key（sk-...）',
    docsUrl: `${DOCS}/moonshot`, icon: '🌙', color: '#212529',
  },
  {
    id: 'qwen', name: '通义千问（Qwen）', description: '阿里云百炼 Qwen 系列',
    baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1', baseUrlLabel: '阿里云百炼',
    models: ['qwen-max', 'qwen-plus', 'qwen-turbo', 'qwen3-235b-a22b'],
    apiKeyPlaceholder: '粘贴阿里云 DashScope Key',
    docsUrl: `${DOCS}/qwen`, icon: '☁️', color: '#6741d9',
  },
  {
    id: 'xiaomi', name: '小米 MiMo', description: 'MiMo V2 Pro / Flash 轻量推理',
    baseUrl: 'https://api.xiaomimimo.com/anthropic', baseUrlLabel: '官方节点', extras: MESSAGES,
    models: ['mimo-v2-pro', 'mimo-v2-flash'],
    apiKeyPlaceholder: '粘贴小米 MiMo API Key',
    docsUrl: DOCS, icon: '📱', color: '#fd7e14',
  },
  {
    id: 'google', name: 'Google Gemini', description: 'Gemini 3.1 Pro / Flash 多模态旗舰，支持图片生成',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta/openai', baseUrlLabel: 'Google AI Studio',
    models: ['gemini-3.1-pro', 'gemini-3.1-flash', 'gemini-3.1-flash-lite'],
    imageModels: ['google/gemini-3-pro-image-preview'],
    apiKeyPlaceholder: '粘贴 Google AI Studio API Key（AIza...）',
    docsUrl: `${DOCS}/google`, icon: '✨', color: '#1c7ed6',
  },
  {
    id: 'anthropic', name: 'Anthropic（Claude）', description: 'Claude Sonnet / Opus 系列',
    baseUrl: 'https://api.anthropic.com', baseUrlLabel: '官方 API', extras: MESSAGES,
    models: ['claude-sonnet-4-6', 'claude-opus-4-6', 'claude-haiku-4-6'],
    apiKeyPlaceholder: '粘贴 Anthropic API Key（sk-ant-...）',
    docsUrl: `${DOCS}/anthropic`, icon: '🅰️', color: '#c2410c',
  },
  {
    id: 'openai', name: 'OpenAI', description: 'GPT-4o / GPT-5 系列',
    baseUrl: 'https://api.openai.com/v1', baseUrlLabel: '官方 API',
    models: ['gpt-4o', 'gpt-4o-mini', 'gpt-5.1-codex'],
    apiKeyPlaceholder: '粘贴 OpenAI API Key（sk-...）',
    docsUrl: `${DOCS}/openai`, icon: '⚪', color: '#10a37f',
  },
  {
    id: 'openrouter', name: 'OpenRouter', description: '统一接入 100+ 模型，含免费额度',
    baseUrl: 'https://openrouter.ai/api/v1', baseUrlLabel: 'OpenRouter API',
    models: ['auto', 'free'],
    apiKeyPlaceholder: '粘贴 OpenRouter API Key（sk-or-...）',
    docsUrl: `${DOCS}/openrouter`, icon: '🔀', color: '#495057',
  },
  {
    id: 'xai', name: 'xAI（Grok）', description: 'Grok 4 超级智能模型',
    baseUrl: 'https://api.x.ai/v1', baseUrlLabel: 'xAI API',
    models: ['grok-4', 'grok-4-mini'],
    apiKeyPlaceholder: '粘贴 xAI API Key',
    docsUrl: DOCS, icon: '✖️', color: '#000000',
  },
  {
    id: 'mistral', name: 'Mistral', description: 'Mistral Large 欧洲开放模型',
    baseUrl: 'https://api.mistral.ai/v1', baseUrlLabel: '官方 API',
    models: ['mistral-large-latest', 'mistral-small-latest'],
    apiKeyPlaceholder: '粘贴 Mistral API Key',
    docsUrl: `${DOCS}/mistral`, icon: '🌬️', color: '#f76707',
  },
  {
    id: 'ollama', name: 'Ollama（本机）', description: '本机运行开源模型，无需 Key',
    baseUrl: 'http://127.0.0.1:11434/v1', baseUrlLabel: '本机地址',
    models: ['llama3.2', 'qwen2.5:7b', 'gemma3:12b'],
    apiKeyRequired: false, apiKeyPlaceholder: '无需 API Key',
    docsUrl: `${DOCS}/ollama`, icon: '🦙', color: '#343a40',
  },
]

export const providerCatalog: readonly ProviderCatalogEntry[] = PROVIDERS.map(entry)

/** An image model the catalogue's provider offers; its key also goes into the environment as `envKey`. */
interface ImageSource {
  providerId: string
  envKey: string
  apiKeyPlaceholder?: string
  docsUrl?: string
}

function imageEntry({ providerId, envKey, apiKeyPlaceholder, docsUrl }: ImageSource): ImageGenerationEntry {
  const provider = requireProviderCatalogEntry(providerId)
  const modelRef = provider.defaultImageModel
  if (modelRef === undefined) throw new Error(`Missing image model in provider catalog entry: ${providerId}`)
  return {
    id: `${providerId}-image`,
    providerId,
    name: `${provider.name} 图片生成`,
    modelRef,
    modelLabel: modelRef.slice(providerId.length + 1),
    envKey,
    apiKeyPlaceholder: apiKeyPlaceholder ?? provider.apiKeyPlaceholder,
    docsUrl: docsUrl ?? provider.docsUrl,
  }
}

const IMAGE_SOURCES: readonly ImageSource[] = [
  { providerId: 'minimax', envKey: 'MINIMAX_API_KEY', apiKeyPlaceholder: '粘贴 MiniMax API Key（与对话模型相同）' },
  { providerId: 'google', envKey: 'GEMINI_API_KEY', docsUrl: 'https://ai.google.dev/gemini-api/docs/image-generation' },
]

export const imageGenerationCatalog: readonly ImageGenerationEntry[] = IMAGE_SOURCES.map(imageEntry)

export const CHINESE_PROVIDER_IDS: ReadonlySet<string> = new Set([
  'kimi', 'moonshot', 'deepseek', 'zhipu', 'minimax', 'qwen', 'tongyi', 'baidu', 'ernie', 'mimo',
  'xiaomi', 'baichuan', 'hunyuan', 'spark', 'yi', 'siliconflow', 'stepfun', 'doubao', 'volcengine',
  'lingyiwanwu',
])

export const LOCAL_PROVIDER_IDS: ReadonlySet<string> = new Set([
  'ollama', 'lmstudio', 'oobabooga', 'jan', 'koboldcpp', 'localai', 'xinference',
])

export function catalogEntry(id: string): ProviderCatalogEntry | undefined {
  return providerCatalog.find((candidate) => candidate.id === id)
}

export function requireProviderCatalogEntry(id: string): ProviderCatalogEntry {
  const found = catalogEntry(id)
  if (found === undefined) throw new Error(`Missing provider catalog entry: ${id}`)
  return found
}

type PresetBase = 'base' | 'alt'
type PresetModels = 'all' | 'default'

function preset(label: string, bucket: QuickPickBucket, id: string, base: PresetBase, models: PresetModels = 'all') {
  const found = requireProviderCatalogEntry(id)
  return {
    label,
    bucket,
    id,
    baseUrl: base === 'alt' ? (found.baseUrlAlt ?? found.baseUrl) : found.baseUrl,
    modelIds: models === 'all' ? [...found.models] : [found.defaultModel],
    extras: { ...found.extras },
  }
}

export const providerPresets: readonly ProviderPreset[] = [
  preset('MiniMax（国内）', 'cn', 'minimax', 'base'),
  preset('MiniMax（国际·OpenClaw 默认）', 'intl', 'minimax', 'alt'),
  preset('Kimi（国内）', 'cn', 'moonshot', 'base', 'default'),
  preset('Kimi（国际·OpenClaw 默认）', 'intl', 'moonshot', 'alt', 'default'),
  preset('智谱 GLM（国内）', 'cn', 'zai', 'base'),
  preset('智谱 GLM（国际·OpenClaw 默认）', 'intl', 'zai', 'alt'),
  preset('小米 MiMo', 'cn', 'xiaomi', 'base'),
  preset('DeepSeek', 'cn', 'deepseek', 'base'),
  preset('OpenAI', 'intl', 'openai', 'base'),
  preset('Anthropic（Claude）', 'intl', 'anthropic', 'base'),
  preset('OpenRouter', 'intl', 'openrouter', 'base'),
  preset('Mistral', 'intl', 'mistral', 'base'),
  preset('xAI（Grok）', 'intl', 'xai', 'base'),
]

export const modelRefQuickPicks: readonly ModelRefQuickPick[] = [
  { label: 'Ollama · llama3.2（本机）', ref: 'ollama/llama3.2', bucket: 'cn' },
  { label: 'Ollama · qwen2.5:7b（本机）', ref: 'ollama/qwen2.5:7b', bucket: 'cn' },
  { label: 'MiniMax M2.7', ref: 'minimax/MiniMax-M2.7', bucket: 'cn' },
  { label: 'MiniMax M2.5', ref: 'minimax/MiniMax-M2.5', bucket: 'cn' },
  { label: 'Kimi K2.5', ref: 'moonshot/kimi-k2.5', bucket: 'cn' },
  { label: '智谱 GLM-5', ref: 'zai/glm-5', bucket: 'cn' },
  { label: '智谱 GLM-4.7', ref: 'zai/glm-4.7', bucket: 'cn' },
  { label: '小米 MiMo Flash', ref: 'xiaomi/mimo-v2-flash', bucket: 'cn' },
  { label: 'DeepSeek Chat', ref: 'deepseek/deepseek-chat', bucket: 'cn' },
  { label: 'DeepSeek Reasoner', ref: 'deepseek/deepseek-reasoner', bucket: 'cn' },
  { label: 'OpenAI GPT-5.1 Codex', ref: 'openai/gpt-5.1-codex', bucket: 'intl' },
  { label: 'OpenAI GPT-4o', ref: 'openai/gpt-4o', bucket: 'intl' },
  { label: 'Claude Sonnet 4.6', ref: 'anthropic/claude-sonnet-4-6', bucket: 'intl' },
  { label: 'OpenRouter Auto', ref: 'openrouter/auto', bucket: 'intl' },
  { label: 'Mistral Large', ref: 'mistral/mistral-large-latest', bucket: 'intl' },
  { label: 'Grok 4', ref: 'xai/grok-4', bucket: 'intl' },
]
