// Store `backgroundActivity`: agent activity in sessions the user is not looking at. The session bar marks
// such a session for a few seconds, and the run status bar offers to switch to the latest one.
//
// Used by other code:
//   useBackgroundActivityStore(): backgroundAgentLastSeenMs, backgroundAgentSessionKey, flashingSessionKeys;
//     noteBackgroundAgentActivity(sessionKey)
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const FLASH_SESSION_MS = 5000

export const useBackgroundActivityStore = defineStore('backgroundActivity', () => {
  const backgroundAgentLastSeenMs = ref<number | null>(null)
  const backgroundAgentSessionKey = ref<string | null>(null)
  const flashingSessionKeys = ref<string[]>([])
  const flashTimers = new Map<string, ReturnType<typeof setTimeout>>()

  function noteBackgroundAgentActivity(sessionKey: string): void {
    backgroundAgentLastSeenMs.value = Date.now()
    backgroundAgentSessionKey.value = sessionKey
    if (!flashingSessionKeys.value.includes(sessionKey)) {
      flashingSessionKeys.value = [...flashingSessionKeys.value, sessionKey]
    }
    const previous = flashTimers.get(sessionKey)
    if (previous !== undefined) clearTimeout(previous)
    flashTimers.set(
      sessionKey,
      setTimeout(() => {
        flashTimers.delete(sessionKey)
        flashingSessionKeys.value = flashingSessionKeys.value.filter((key) => key !== sessionKey)
      }, FLASH_SESSION_MS),
    )
  }

  return { backgroundAgentLastSeenMs, backgroundAgentSessionKey, flashingSessionKeys, noteBackgroundAgentActivity }
})
