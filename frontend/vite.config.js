import { readFileSync } from 'node:fs'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import AutoImport from 'unplugin-auto-import/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'

// Under Vitest the kit's style sheets are left out: Node then loads the kit
// as a plain module instead of transforming hundreds of files per test file.
const resolver = () => ElementPlusResolver({ importStyle: process.env.VITEST ? false : 'css' })

// The release command builds the page with its version; otherwise the package's.
const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'))
const version = process.env.VESK_VERSION || pkg.version

// Element Plus is pulled in per component (templates) and per function
// (ElMessage, ElNotification) so only what the pages use ends up in the bundle.
export default defineConfig({
  base: '/',
  define: { __VESK_VERSION__: JSON.stringify(version) },
  plugins: [
    vue(),
    AutoImport({
      resolvers: [resolver()],
      dts: false,
    }),
    Components({
      resolvers: [resolver()],
      dts: false,
    }),
  ],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // The page runs under a CSP without data: sources for fonts and scripts:
    // every asset must be a file of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
    emptyOutDir: true,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    css: false,
    // The machine is shared; first imports of the kit can take seconds.
    testTimeout: 30000,
    // The kit's components import their style sheets; Node cannot load those,
    // so the kit goes through Vite's transform like the page's own files.
    server: { deps: { inline: ['element-plus'] } },
  },
})
