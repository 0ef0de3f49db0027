// The image-generation editor of the provider card screen: enabling writes the provider's key when one is
// typed, the image model and the key's environment variable; disabling removes the image model. Every
// refused write is shown.
import { computed, ref } from 'vue'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText } from '@/lib/desktop/errors'
import { imageGenerationCatalog, type ImageGenerationEntry } from '../lib/providerCatalog'
import { shouldWriteEnvKey, storedProviderKey } from '../lib/providerRules'
import { uiText } from '@/lib/uiText'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { writeEnv, writeModelConfig, writeProvidersPatch } from '../native'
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
    if (!entry || !isDesktop()) return
    imageSaving.value = true
    const before = setup.snapshot.value
    const notes = useLocalSettingsStore()
    try {
      const typed = imageKeyInput.value.trim()
      if (typed !== '') {
        const object = imageProviderObject(entry.providerId, typed, before)
        const patched: unknown = await writeProvidersPatch({ [entry.providerId]: object })
        // Enabling the model without the key it needs would only fail later, in chat.
        if (answerFailed(patched)) {
          setup.error.value = failureText(patched, uiText('aiProvider.imgSaveFailed'))
          return
        }
        notes.noteGatewayReload()
      }
      const written: unknown = await writeModelConfig({ imageGenerationModel: { primary: entry.modelRef } })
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
    const value = realKey(typed) || realKey(storedProviderKey(before, entry.providerId))
    if (value === '' || !shouldWriteEnvKey(before, entry.envKey, value)) return ''
    const answer: unknown = await writeEnv({ [entry.envKey]: value })
    return answerFailed(answer) ? failureText(answer, uiText('aiProvider.imgSaveFailed')) : ''
  }

  async function disableImage(): Promise<void> {
    if (!isDesktop()) return
    imageSaving.value = true
    try {
      const answer: unknown = await writeModelConfig({ imageGenerationModel: null })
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
