import { createApp } from 'vue'
// The kit's colour and size variables; its components' own sheets come with
// the settings pages, which load when first opened.
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/main.css'
import App from './App.vue'
import router from './router'
import { installTooltips } from './ui/tooltip'

createApp(App).use(router).mount('#app')
installTooltips()
