// Finds the sync stimulus's flashes and beeps in a recorded file and prints how far apart they are.
// Usage: vistrel_syncanalyse FILE [--from=S] [--pairs]
// One line of figures (see avsync::FormatFigures); --from=S leaves out the events of the first S
// seconds after the first frame; --pairs adds a line "flash_s offset_ms" per pair (seconds from the first frame).
// Exits with 1 if the file cannot be read.
#include "SyncAnalysis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
	const char* file = nullptr;
	double from = 0.0;
	bool pairs = false, usage = false;
	for(int i = 1; i < argc; ++i) {
		if(strncmp(argv[i], "--from=", 7) == 0)
			from = atof(argv[i] + 7);
		else if(strcmp(argv[i], "--pairs") == 0)
			pairs = true;
		else if(file == nullptr && argv[i][0] != '-')
			file = argv[i];
		else
			usage = true;
	}
	if(file == nullptr || usage) {
		fprintf(stderr, "usage: vistrel_syncanalyse FILE [--from=S] [--pairs]\n");
		return 2;
	}
	avsync::FileOnsets onsets = avsync::FindFileOnsets(file);
	if(!onsets.opened) {
		fprintf(stderr, "vistrel_syncanalyse: %s\n", onsets.error.c_str());
		return 1;
	}
	avsync::SyncFigures figures = avsync::MeasureSync(onsets.flashes, onsets.beeps, onsets.first_frame_time + from);
	printf("%s; %zu frames, %.1f fps\n", avsync::FormatFigures(figures).c_str(), onsets.video_frames,
		   onsets.frame_interval > 0.0? 1.0 / onsets.frame_interval : 0.0);
	if(pairs) {
		for(size_t i = 0; i < figures.paired; ++i)
			printf("%.3f %+.1f\n", figures.times[i] - onsets.first_frame_time, figures.offsets[i] * 1e3);
	}
	return 0;
}
