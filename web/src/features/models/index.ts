// The models area's public face: the session bar's default-model picker and its store, and the model
// configuration read other areas check. Its settings tabs load ModelsPanel.vue through
// features/registry.ts. This module is in the first screen's code, so it re-exports nothing heavy.
export { default as ModelPicker } from './components/ModelPicker.vue'
export { useModelPickerStore, type ModelPickerStore } from './stores/modelPicker'
export { readModelConfig } from './native'
