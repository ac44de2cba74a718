#pragma once
// The AI package: optional text processing with a local Ollama server.
//
//   #include "ai/ai.h"
//   auto [text, was_command] = tellwise::ai::process_with_commands(transcript, model);
//   std::string punctuated = tellwise::ai::add_punctuation(transcript, "en");
//
// Nothing here needs a user interface; the settings sidebar drives
// OllamaSetup (ai/ollama_setup.h) for its status row.
#include "ai/punctuation.h"     // add_punctuation, is_ollama_available
#include "ai/voice_commands.h"  // VoiceCommand, detect_command, execute_command, process_with_commands
