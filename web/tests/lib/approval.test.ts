import { describe, expect, it } from 'vitest'
import {
  approvalCommandText,
  countSimilarApprovals,
  formatApprovalCountdown,
  parseExecApprovalRequestedPayload,
  usesShellWrapper,
  type ExecApprovalRequest,
} from '../../src/lib/approval'

describe('parseExecApprovalRequestedPayload', () => {
  it('takes an id found only inside request, reading fields there first and from the payload after', () => {
    const parsed = parseExecApprovalRequestedPayload({
      request: {
        id: '  appr-1  ',
        command: 'ls -la',
        sessionKey: 'agent:main:main',
        host: null,
        system_run_plan: { argv: ['ls', '-la'], cwd: '/w' },
      },
      agentId: 'main',
      command: 'outer command',
      resolvedPath: '/usr/bin/ls',
      cwd: '/outer',
      createdAtMs: 1000,
      expiresAtMs: 61_000,
      security: 'allowlist',
    })
    expect(parsed).toEqual({
      approvalId: 'appr-1',
      command: 'ls -la',
      sessionKey: 'agent:main:main',
      host: null,
      systemRunPlan: { argv: ['ls', '-la'], cwd: '/w' },
      agentId: 'main',
      resolvedPath: '/usr/bin/ls',
      cwd: '/outer',
      createdAtMs: 1000,
      expiresAtMs: 61_000,
      security: 'allowlist',
    })
  })

  it.each([
    ['no id anywhere', { command: 'ls' }, null],
    ['a blank id', { id: '   ', request: { id: '' } }, null],
    ['the payload id before approvalId', { id: 'a', approvalId: 'b' }, { approvalId: 'a' }],
    ['approvalId when id is blank', { id: ' ', approvalId: 'b' }, { approvalId: 'b' }],
    ['not an object', 'x', null],
  ])('ids: %s', (_name, payload, expected) => {
    const parsed = parseExecApprovalRequestedPayload(payload)
    if (expected === null) expect(parsed).toBeNull()
    else expect(parsed).toMatchObject(expected)
  })

  it.each([
    ['the inner label', { id: 'a', request: { sessionLabel: 'In', session: 'S' }, sessionLabel: 'Out' }, 'In'],
    ['the inner session text', { id: 'a', request: { session: 'S' }, sessionLabel: 'Out' }, 'S'],
    ['an explicit null session', { id: 'a', request: { session: null }, sessionLabel: 'Out' }, null],
    ['the outer label', { id: 'a', request: {}, sessionLabel: 'Out' }, 'Out'],
    ['the outer session', { id: 'a', session: 'Outer' }, 'Outer'],
  ])('session label: %s', (_name, payload, expected) => {
    expect(parseExecApprovalRequestedPayload(payload)?.sessionLabel).toBe(expected)
  })

  it('drops times that are not finite numbers and plans that are not objects', () => {
    const parsed = parseExecApprovalRequestedPayload({ id: 'a', expiresAtMs: '5', createdAtMs: Infinity, systemRunPlan: 'x' })
    expect(parsed).toEqual({ approvalId: 'a' })
  })
})

describe('approvalCommandText', () => {
  const request = (fields: Partial<ExecApprovalRequest>): ExecApprovalRequest => ({ approvalId: 'a', ...fields })
  it.each([
    ['the plan preview first', { systemRunPlan: { commandPreview: 'p', commandText: 't' }, command: 'c' }, 'p'],
    ['the plan argv', { systemRunPlan: { commandPreview: ' ', argv: ['git', 'status'] } }, 'git status'],
    ['the raw command', { systemRunPlan: { rawCommand: 'raw' }, commandPreview: 'cp' }, 'raw'],
    ['the request preview', { commandPreview: 'cp', command: 'c' }, 'cp'],
    ['the request argv last', { commandArgv: ['echo', 1] }, 'echo 1'],
    ['nothing', {}, ''],
  ])('%s', (_name, fields, expected) => {
    expect(approvalCommandText(request(fields))).toBe(expected)
  })
})

describe('similar requests and shell wrappers', () => {
  const base: ExecApprovalRequest = { approvalId: 'a', host: 'gateway', resolvedPath: '/bin/ls', command: 'ls', cwd: '/w', agentId: 'main' }

  it('counts other queued requests with the same host, path, command, directory and agent', () => {
    const twin = { ...base, approvalId: 'b' }
    const elsewhere = { ...base, approvalId: 'c', cwd: '/other' }
    const viaPlan = { ...base, approvalId: 'd', cwd: null, systemRunPlan: { cwd: '/w', commandText: 'ls' } }
    expect(countSimilarApprovals(base, [base, twin, elsewhere, viaPlan])).toBe(2)
    expect(countSimilarApprovals(base, [base])).toBe(0)
  })

  it.each([
    ['cmd with /c', { command: 'cmd /c dir' }, true],
    ['cmd.exe with /K', { command: 'cmd.exe /K echo' }, true],
    ['a word that begins with cmd', { command: 'cmdtool /c x' }, false],
    ['powershell', { command: 'PowerShell -NoProfile' }, true],
    ['a cmdlet', { command: 'Get-ChildItem .' }, true],
    ['pwsh by path', { command: 'x', resolvedPath: 'C:\\Program Files\\PowerShell\\7\\PWSH.EXE' }, true],
    ['an ordinary command', { command: 'ls -la', resolvedPath: '/bin/ls' }, false],
  ])('shell wrapper: %s', (_name, fields, expected) => {
    expect(usesShellWrapper({ approvalId: 'a', ...fields })).toBe(expected)
  })
})

describe('formatApprovalCountdown', () => {
  it.each([
    [61_200, '1:02'],
    [60_000, '1:00'],
    [59_001, '1:00'],
    [9_000, '0:09'],
    [1, '0:01'],
    [0, '0:00'],
    [-5_000, '0:00'],
    [3_600_000, '60:00'],
  ])('%i ms left shows %s', (remaining, shown) => {
    expect(formatApprovalCountdown(remaining)).toBe(shown)
  })
})
