// Answers the app's file dialogs and message boxes in end-to-end runs. With the automation switch
// on, the app reads one answer a line from the pipe named by TOLVANE_TEST_DIALOGS_FIFO, and each
// dialog takes the next one, waiting for it as long as a user would: a path or "cancel" for a file
// dialog, "accept" or "dismiss" for a message box. The app logs each dialog that waits.
import { closeSync, constants, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const DIALOG_PIPE_ENV = 'TOLVANE_TEST_DIALOGS_FIFO';

// The environment that makes the app answer its dialogs from `dir`/dialogs (the app creates it).
export function dialogPipe(dir) {
  const pipe = join(dir, 'dialogs');
  return { pipe, env: { [DIALOG_PIPE_ENV]: pipe } };
}

export function answerDialog(pipe, answer) {
  const fd = openSync(pipe, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    writeSync(fd, `${answer}\n`);
  } finally {
    closeSync(fd);
  }
}

// How many dialogs whose note starts with `what` ("save_file", "message_box") have waited so far.
export function dialogsAsked(app, what) {
  return app.launchLog().split('\n').filter((line) => line.includes(`dialogs: ${what}`) && line.endsWith('waits for an answer')).length;
}

// Waits until the `count`-th such dialog is waiting for its answer.
export async function waitForDialog(app, what, count = 1, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (dialogsAsked(app, what) < count) {
    if (Date.now() > end) throw new Error(`no ${what} dialog waited (${count}); log:\n${app.launchLog()}`);
    await sleep(50);
  }
}
