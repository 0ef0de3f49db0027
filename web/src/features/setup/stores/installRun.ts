// Store `installRun`: one run of the install script from the wizard's first screen: the step list, the
// log, the elapsed counter and whether Node.js needs a manual install.
//
// Used by other code:
//   useInstallRunStore(): running, log, elapsed, nodeManual, steps; canOneClickInstall(), runGatewayInstall()
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { isDesktop, listen, type UnlistenFn } from '@/lib/bridge'
import { textOf } from '@/lib/errors'
import { isRecord } from '@/lib/isRecord'
import { uiText } from '@/lib/uiText'
import {
  applyEnvDetail,
  applyInstallPhase,
  freshInstallSteps,
  markInstallFailure,
  phaseKeyOfLine,
  phaseKeysOfResultLog,
  resultLogIsBlank,
  type InstallStep,
} from '../lib/installPhases'
import { useFirstRunWizardStore } from './firstRunWizard'
import { runInstallScript } from '../native'

export const PHASE_EVENT = 'tolvane-ensure-install-phase'
export const LOG_EVENT = 'tolvane-ensure-install-log'
/** The install script's exit code when it could not bring Node.js by itself. */
export const EXIT_NODE_REQUIRED = 6

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null
}

/** The install runs inside the application only. */
export function canOneClickInstall(): boolean {
  return isDesktop()
}

export const useInstallRunStore = defineStore('installRun', () => {
  const running = ref(false)
  const log = ref('')
  const elapsed = ref(0)
  const nodeManual = ref(false)
  const steps = ref<InstallStep[]>(freshInstallSteps())

  async function subscribe(onOutput: () => void): Promise<UnlistenFn[]> {
    if (!isDesktop()) return []
    const unlisten: UnlistenFn[] = []
    try {
      unlisten.push(
        await listen(PHASE_EVENT, ({ payload }) => {
          if (!isRecord(payload)) return
          const key = nonEmptyText(payload.key)
          if (key !== null) applyInstallPhase(steps.value, key)
          const detail = nonEmptyText(payload.detail)
          if (detail !== null) applyEnvDetail(steps.value, detail)
        }),
      )
      unlisten.push(
        await listen(LOG_EVENT, ({ payload }) => {
          if (!isRecord(payload)) return
          const line = nonEmptyText(payload.line)
          if (line === null) return
          onOutput()
          const key = phaseKeyOfLine(line)
          if (key !== null) applyInstallPhase(steps.value, key)
          log.value += `${payload.stream === 'stderr' ? '[stderr] ' : ''}${line}\n`
        }),
      )
    } catch {
      // Without live output the result's log still tells the story.
    }
    return unlisten
  }

  function appendFailureNotes(result: Record<string, unknown>, code: unknown, streamed: boolean): void {
    if (code === EXIT_NODE_REQUIRED) {
      nodeManual.value = true
      const node = steps.value.find((step) => step.id === 'node')
      if (node) Object.assign(node, { status: 'error', detail: 'wizard.phaseNodeRequiredManual', detailIsText: false })
      return
    }
    nodeManual.value = false
    if (streamed) return
    const resultLog = typeof result.log === 'string' ? result.log : ''
    const error = nonEmptyText(result.error)
    if (resultLogIsBlank(resultLog)) {
      const notes = [
        uiText('wizard.installNoOutputResult', { code }),
        uiText('wizard.installNoOutputHint1'),
        uiText('wizard.installNoOutputHint2'),
        uiText('wizard.installNoOutputHint3'),
        uiText('wizard.installNoOutputSuggest'),
      ]
      log.value += `${notes.join('\n')}\n`
    } else if (error !== null) {
      log.value += `${uiText('wizard.installErrorResult', { error, code })}\n`
    }
  }

  async function runGatewayInstall(): Promise<void> {
    if (running.value || !isDesktop()) return
    const wizard = useFirstRunWizardStore()
    running.value = true
    elapsed.value = 0
    nodeManual.value = false
    steps.value = freshInstallSteps()
    const startLine = uiText('wizard.installStartMsg')
    log.value = `${startLine}\n`
    let streamed = false
    const unlisten = await subscribe(() => (streamed = true))
    const ticker = setInterval(() => (elapsed.value += 1), 1000)
    try {
      const answer: unknown = await runInstallScript()
      const result = isRecord(answer) ? answer : {}
      const ok = result.ok === true
      const code = result.exitCode
      if (!streamed) {
        const resultLog = typeof result.log === 'string' ? result.log : ''
        log.value = `${startLine}\n${resultLog}`
        for (const key of phaseKeysOfResultLog(resultLog)) applyInstallPhase(steps.value, key)
      } else {
        const error = nonEmptyText(result.error)
        const tail = !ok && error !== null ? ` — ${error}` : ''
        log.value += `\n${uiText('wizard.installExitLine', { code, tail })}\n`
      }
      if (ok) {
        nodeManual.value = false
        for (const step of steps.value) if (step.id === 'onboard' || step.id === 'finish') step.status = 'done'
        await wizard.runSetupCheck()
      } else {
        markInstallFailure(steps.value)
        appendFailureNotes(result, code, streamed)
      }
    } catch (thrown) {
      markInstallFailure(steps.value)
      log.value += `\n${textOf(thrown)}`
    } finally {
      clearInterval(ticker)
      for (const stop of unlisten) stop()
      running.value = false
      elapsed.value = 0
    }
  }

  return { running, log, elapsed, nodeManual, steps, runGatewayInstall }
})
