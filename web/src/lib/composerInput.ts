// What the composer makes of typed, pasted and chosen input.
//   SLASH_COMMANDS, slashQuery(draft), matchingSlashCommands(draft), slashCommandDraft(command)
//   pastedFiles(clipboard)   image files of a paste, each file once
//   formatFileSize(bytes)
export type SlashRisk = 'safe' | 'caution' | 'danger'

export interface SlashCommand {
  name: string
  /** Catalogue key of the argument's placeholder, empty for commands without one. */
  argHintKey: string
  takesArgs: boolean
  descriptionKey: string
  risk: SlashRisk
}

// Sent to the gateway as ordinary message text; the picker only fills in the draft.
export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { name: '/new', argHintKey: '', takesArgs: false, descriptionKey: 'slash.new', risk: 'danger' },
  { name: '/remember', argHintKey: 'slash.argContent', takesArgs: true, descriptionKey: 'slash.remember', risk: 'safe' },
  { name: '/forget', argHintKey: 'slash.argContent', takesArgs: true, descriptionKey: 'slash.forget', risk: 'danger' },
  { name: '/status', argHintKey: '', takesArgs: false, descriptionKey: 'slash.status', risk: 'safe' },
  { name: '/usage', argHintKey: '', takesArgs: false, descriptionKey: 'slash.usage', risk: 'safe' },
  { name: '/model', argHintKey: 'slash.argModel', takesArgs: true, descriptionKey: 'slash.model', risk: 'caution' },
]

/** The text after "/" while the draft is a single-line slash command; null otherwise. */
export function slashQuery(draft: string): string | null {
  if (!draft.startsWith('/') || /[\r\n]/.test(draft)) return null
  return draft.slice(1)
}

export function matchingSlashCommands(draft: string): SlashCommand[] {
  const query = slashQuery(draft)
  if (query === null) return []
  const lowered = query.toLowerCase()
  return SLASH_COMMANDS.filter((command) => command.name.slice(1).startsWith(lowered))
}

export function slashCommandDraft(command: SlashCommand): string {
  return command.takesArgs ? `${command.name} ` : command.name
}

function isPastedImageType(type: string): boolean {
  return type.startsWith('image/') || type === '' || type === 'application/octet-stream'
}

type ClipboardInput = Pick<DataTransfer, 'items' | 'files'>

/** Screenshots and copied image files; a file offered twice (same size, time and name) counts once. */
export function pastedFiles(clipboard: ClipboardInput | null): File[] {
  if (!clipboard) return []
  const found: File[] = []
  for (const item of Array.from(clipboard.items ?? [])) {
    if (item.kind !== 'file') continue
    if (!item.type.startsWith('image/')) {
      const file = item.getAsFile()
      if (file && isPastedImageType(file.type)) found.push(file)
      continue
    }
    const file = item.getAsFile()
    if (file) found.push(file)
  }
  if (found.length === 0) {
    for (const file of Array.from(clipboard.files ?? [])) if (isPastedImageType(file.type)) found.push(file)
  }
  const seen = new Set<string>()
  return found.filter((file) => {
    if (file.size === 0) return false
    const identity = `${file.size}:${file.lastModified}:${file.name}`
    if (seen.has(identity)) return false
    seen.add(identity)
    return true
  })
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}
