// Every area the frame shows, one line each: a new area is its folder plus a line here or in sidebar.ts.
// The settings dialog (settings/SettingsPanel.vue) lists the SETTINGS_TABS in its side bar; the tool
// sidebar's panels are in sidebar.ts, apart, because the settings dialog is one of them and reads this
// list. Panels load on first use, so no area but `models` (the session bar's picker) is in the first
// screen's code.
import { defineAsyncComponent, type Component } from 'vue'

export interface FeatureEntry {
  id: string
  /** Catalogue key of the area's name. */
  labelKey: string
  icon: string
  load: () => Promise<{ default: Component }>
}

/**
 * A tab of the settings dialog. Its panel gets the shown view as the prop `view`; a panel that stays
 * mounted across tabs (several tabs, one load function) keeps its state while the dialog is open.
 */
export interface SettingsTab extends FeatureEntry {
  /** The views the tab shows, the first when it is chosen; choosing it again steps to the next. */
  views: readonly string[]
  /** Views that need the wide dialog. */
  wide?: readonly string[]
  /** Catalogue key of the tab button's tooltip. */
  titleKey?: string
  /** Listed below the rule, with the hand-editing tabs. */
  advanced?: true
  /** Marked with a dot: where a new user starts. */
  recommended?: true
}

const models = () => import('./models/ModelsPanel.vue')

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'gateway', labelKey: 'settings.tabGateway', icon: 'plug', views: ['gateway'], load: () => import('./gateway/GatewayPanel.vue') },
  { id: 'ai', labelKey: 'settings.tabAi', icon: 'sparkles', views: ['ai'], wide: ['ai'], recommended: true, load: models },
  {
    id: 'advanced',
    labelKey: 'settings.tabAdvanced',
    titleKey: 'settings.tabAdvancedTitle',
    icon: 'sliders',
    views: ['providers', 'model'],
    wide: ['providers'],
    advanced: true,
    load: models,
  },
]

/** The settings tab that shows `view`, or the first tab for a view no tab shows. */
export function settingsTabOf(view: string): SettingsTab {
  return SETTINGS_TABS.find((tab) => tab.views.includes(view)) ?? SETTINGS_TABS[0]!
}

const panels = new WeakMap<FeatureEntry['load'], Component>()

/** The entry's panel as a component that loads on first render; entries sharing a loader share it. */
export function panelOf(entry: FeatureEntry): Component {
  let panel = panels.get(entry.load)
  if (panel === undefined) {
    panel = defineAsyncComponent(entry.load)
    panels.set(entry.load, panel)
  }
  return panel
}
