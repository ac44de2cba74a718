/* A library that looks like an old or broken libvosk: it exports only two of
   the functions the binding needs. */
void vosk_set_log_level(int level) { (void)level; }
void* vosk_model_new(const char* path) {
    (void)path;
    return 0;
}
