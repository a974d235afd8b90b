// The drag-sort component ships only a UMD build that takes Vue as one object;
// handing it just what it uses keeps the rest of Vue tree-shakable.
export { TransitionGroup, defineComponent, h, nextTick, resolveComponent } from 'vue'
