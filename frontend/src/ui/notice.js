import { ElNotification } from 'element-plus'
import 'element-plus/es/components/notification/style/css'

const KINDS = ['success', 'info', 'warning', 'error']

// A notice from the back end stays until the user closes it. Loaded on the
// first notice: most starts show none.
export function showNotice(title, message, kind) {
  ElNotification({
    title: String(title ?? ''),
    message: String(message ?? ''),
    type: KINDS.includes(kind) ? kind : '',
    duration: 0,
    position: 'top-right',
  })
}
