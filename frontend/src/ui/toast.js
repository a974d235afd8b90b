// Short messages at the top of the window, newest last. The translation page
// uses these instead of the component kit's so the kit stays out of its script.
let stack = null

function container() {
  if (!stack || !stack.isConnected) {
    stack = document.createElement('div')
    stack.className = 'vesk-toasts'
    document.body.appendChild(stack)
  }
  return stack
}

// type: "success" or "error"; duration in ms (0 keeps it until closed);
// action: { label, onClick } adds a link that closes the toast and runs once.
export function showToast({ type = 'success', message = '', duration = 1500, action = null } = {}) {
  const el = document.createElement('div')
  el.className = `vesk-toast vesk-toast--${type === 'error' ? 'error' : 'success'}`
  el.setAttribute('role', type === 'error' ? 'alert' : 'status')
  const text = document.createElement('span')
  text.className = 'vesk-toast__text'
  text.textContent = String(message)
  el.append(text)
  let timer = 0
  const close = () => {
    clearTimeout(timer)
    el.remove()
  }
  if (action) {
    const link = document.createElement('a')
    link.href = '#'
    link.className = 'vesk-toast__action'
    link.textContent = action.label
    link.addEventListener(
      'click',
      (e) => {
        e.preventDefault()
        close()
        action.onClick()
      },
      { once: true },
    )
    el.append(link)
  }
  container().append(el)
  if (duration > 0) timer = setTimeout(close, duration)
  return { close }
}
