// What a display line starts with when its gateway message had no text to show: lib/chat/chatLine writes
// them, lib/chat/filters recognises them (and is drawn with the first screen, where chatLine is not).
export const ASSISTANT_META_ONLY_MARKER = '[assistant·meta-only]'
export const SYSTEM_NO_TEXT_MARKER = '[system·no-text]'
