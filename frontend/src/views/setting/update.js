// The time of the last update check that got an answer, as 上次检查 shows it.
export function checkedNow(settingsForm, now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0')
  settingsForm.meta.updatedAt =
    `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} ` +
    `${pad(now.getHours())}:${pad(now.getMinutes())}`
}
