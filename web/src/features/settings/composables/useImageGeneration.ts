// The image-generation editor of the provider card screen: enabling writes the provider's key when one is
// typed, the image model and the key's environment variable; disabling removes the image model. Every
// refused write is shown.
import { computed, ref } from 'vue'
import { getTolvaneDesktopApi } from '../../../lib/desktop/api'
import { nativeErrorText } from '../../../lib/desktop/errors'
import { imageGenerationCatalog, type ImageGenerationEntry } from '../../../lib/providerCatalog'
import { shouldWriteEnvKey, storedProviderKey } from '../../../lib/providerRules'
import { uiText } from '../../../lib/uiText'
import { useLocalSettingsStore } from '../../../stores/localSettings'
import { answerFailed, failureText, imageProviderObject, realKey } from '../lib/providerWrites'
import type { AiProviderSetupState } from './useAiProviderSetup'

export function useImageGeneration(setup: AiProviderSetupState) {
  const selectedImageId = ref<string | null>(null)
  const imageKeyInput = ref('')
  const imageKeyVisible = ref(false)
  const imageSaving = ref(false)

  const selectedImage = computed(
    () => imageGenerationCatalog.find((entry) => entry.id === selectedImageId.value) ?? null,
  )

  function isImageOn(entry: ImageGenerationEntry): boolean {
    return setup.snapshot.value.imageGenerationModel === entry.modelRef
  }

  function selectImage(entry: ImageGenerationEntry): void {
    if (selectedImageId.value === entry.id) {
      selectedImageId.value = null
      imageKeyInput.value = ''
      return
    }
    selectedImageId.value = entry.id
    imageKeyInput.value = storedProviderKey(setup.snapshot.value, entry.providerId)
    imageKeyVisible.value = false
  }

  async function enableImage(): Promise<void> {
    const entry = selectedImage.value
    const api = getTolvaneDesktopApi()
    if (!entry || typeof api?.writeOpenClawModelConfig !== 'function') return
    imageSaving.value = true
    const before = setup.snapshot.value
    const notes = useLocalSettingsStore()
    try {
      const typed = imageKeyInput.value.trim()
      if (typed !== '' && typeof api.writeOpenClawProvidersPatch === 'function') {
        const object = imageProviderObject(entry.providerId, typed, before)
        const patched: unknown = await api.writeOpenClawProvidersPatch({ patch: { [entry.providerId]: object } })
        // Enabling the model without the key it needs would only fail later, in chat.
        if (answerFailed(patched)) {
          setup.error.value = failureText(patched, uiText('aiProvider.imgSaveFailed'))
          return
        }
        notes.noteGatewayReload()
      }
      const written: unknown = await api.writeOpenClawModelConfig({ imageGenerationModel: { primary: entry.modelRef } })
      if (answerFailed(written)) {
        setup.error.value = failureText(written, uiText('aiProvider.imgSaveFailed'))
        return
      }
      notes.noteGatewayReload()
      const envFailure = await writeImageEnv(entry, typed, before)
      await setup.reload()
      selectedImageId.value = null
      imageKeyInput.value = ''
      setup.showToast(uiText('aiProvider.imgEnabled', { model: entry.modelLabel }))
      if (envFailure !== '') setup.error.value = envFailure
    } catch (thrown) {
      setup.error.value = nativeErrorText(thrown)
    } finally {
      imageSaving.value = false
    }
  }

  async function writeImageEnv(entry: ImageGenerationEntry, typed: string, before: typeof setup.snapshot.value) {
    const api = getTolvaneDesktopApi()
    const value = realKey(typed) || realKey(storedProviderKey(before, entry.providerId))
    if (value === '' || !shouldWriteEnvKey(before, entry.envKey, value)) return ''
    if (typeof api?.writeOpenClawEnv !== 'function') return ''
    const answer: unknown = await api.writeOpenClawEnv({ patch: { [entry.envKey]: value } })
    return answerFailed(answer) ? failureText(answer, uiText('aiProvider.imgSaveFailed')) : ''
  }

  async function disableImage(): Promise<void> {
    const api = getTolvaneDesktopApi()
    if (typeof api?.writeOpenClawModelConfig !== 'function') return
    imageSaving.value = true
    try {
      const answer: unknown = await api.writeOpenClawModelConfig({ imageGenerationModel: null })
      if (answerFailed(answer)) {
        setup.error.value = failureText(answer, uiText('aiProvider.imgSaveFailed'))
        return
      }
      useLocalSettingsStore().noteGatewayReload()
      await setup.reload()
      setup.showToast(uiText('aiProvider.imgDisabled'))
    } catch (thrown) {
      setup.error.value = nativeErrorText(thrown)
    } finally {
      imageSaving.value = false
    }
  }

  return {
    selectedImageId, selectedImage, imageKeyInput, imageKeyVisible, imageSaving,
    isImageOn, selectImage, enableImage, disableImage,
  }
}

export type ImageGenerationState = ReturnType<typeof useImageGeneration>
